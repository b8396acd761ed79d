// Start-up code shared by the Cortex-M33 images: the core's exception handlers and the
// reset sequence (FPU, vector table, start-up hook, stack limit, data initialisation, event
// links, main).
//
// Contexts: the handlers are vector table entries; nothing here is called by the firmware.
// Each board defines the three hooks below, which the reset sequence and the fault handler
// call.
#pragma once

#include <array>
#include <cstdint>

// The board's own set-up, after data initialisation and before R_BSP_WarmStart(POST_C).
void emu_board_start(void);
// Links the events of g_interrupt_event_link_select to the interrupt slots.
void emu_icu_link(void);
// A fault (hard fault, stack overflow below the stack limit): the board stops.
[[noreturn]] void emu_fault(void);

using vector_entry_t = void (*)(void);

extern "C" {
void Reset_Handler(void);
void Default_Handler(void);
void HardFault_Handler(void);
// Linker-provided bounds.
extern uint32_t __stack_top[];
extern uint32_t __stack_limit[];
}

constexpr int CORE_VECTORS = 16;
constexpr int EXTERNAL_VECTORS = 96;

// A vector table: the initial stack pointer, then the handlers of the core's exceptions 1 to
// 15 and of the 96 external lines.
struct vector_table_t {
    void* initial_sp;
    std::array<vector_entry_t, CORE_VECTORS - 1 + EXTERNAL_VECTORS> handlers;
};

// The handlers with the core's exceptions filled in and every external line on the default.
constexpr std::array<vector_entry_t, CORE_VECTORS - 1 + EXTERNAL_VECTORS> core_handlers() {
    std::array<vector_entry_t, CORE_VECTORS - 1 + EXTERNAL_VECTORS> h{};
    h.fill(Default_Handler);
    h[0] = Reset_Handler;
    for (int fault = 2; fault <= 6; fault++) {  // hard, memory, bus, usage, secure fault
        h[fault] = HardFault_Handler;
    }
    for (int reserved : {7, 8, 9, 12}) {
        h[reserved] = nullptr;
    }
    return h;
}

// The handler entry of external line n.
constexpr int external_handler(int n) {
    return CORE_VECTORS - 1 + n;
}

// The handler of interrupt slot N, which the firmware's own table names.
template <int N>
void slot_entry(void);

// The handlers with the interrupt slots 0 to 8 added, from external line slot_irq_base on.
constexpr std::array<vector_entry_t, CORE_VECTORS - 1 + EXTERNAL_VECTORS> with_slot_handlers(
    std::array<vector_entry_t, CORE_VECTORS - 1 + EXTERNAL_VECTORS> h, int slot_irq_base) {
    constexpr std::array<vector_entry_t, 9> slots = {slot_entry<0>, slot_entry<1>, slot_entry<2>,
                                                     slot_entry<3>, slot_entry<4>, slot_entry<5>,
                                                     slot_entry<6>, slot_entry<7>, slot_entry<8>};
    for (std::size_t i = 0; i < slots.size(); i++) {
        h[external_handler(slot_irq_base + static_cast<int>(i))] = slots[i];
    }
    return h;
}
