// Start-up code shared by the Cortex-M33 images.
#include "startup.h"

#include "platform_api.h"
#include "vector_data.h"

extern int main(void);

extern "C" {
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern uint32_t __data_load[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
extern uint32_t __vectors_start[];
extern vector_entry_t __init_array_start[];
extern vector_entry_t __init_array_end[];
}

namespace {

volatile uint32_t& reg32(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

constexpr uint32_t SCB_VTOR = 0xE000ED08u;
constexpr uint32_t SCB_CPACR = 0xE000ED88u;

}  // namespace

template <int N>
void slot_entry(void) {
    g_vector_table[N]();
}
template void slot_entry<0>(void);
template void slot_entry<1>(void);
template void slot_entry<2>(void);
template void slot_entry<3>(void);
template void slot_entry<4>(void);
template void slot_entry<5>(void);
template void slot_entry<6>(void);
template void slot_entry<7>(void);
template void slot_entry<8>(void);

extern "C" void Reset_Handler(void) {
    // Full access to the FPU (CP10 and CP11) before any floating-point instruction.
    reg32(SCB_CPACR) = reg32(SCB_CPACR) | (0xFu << 20);
    __asm volatile("dsb\n isb" ::: "memory");
    reg32(SCB_VTOR) = reinterpret_cast<uint32_t>(__vectors_start);

    R_BSP_WarmStart(BSP_WARM_START_RESET);
    // The clocks are the machine's own; nothing to set up.
    R_BSP_WarmStart(BSP_WARM_START_POST_CLOCK);

    // The main stack may not grow below its bottom: an overflow faults instead of
    // overwriting data.
    __asm volatile("msr msplim, %0" ::"r"(__stack_limit));

    for (uint32_t* p = __bss_start; p < __bss_end; p++) {
        *p = 0;
    }
    const uint32_t* src = __data_load;
    for (uint32_t* p = __data_start; p < __data_end; p++) {
        *p = *src++;
    }
    for (vector_entry_t* f = __init_array_start; f < __init_array_end; f++) {
        (*f)();
    }

    emu_board_start();
    R_BSP_WarmStart(BSP_WARM_START_POST_C);
    emu_icu_link();
    __asm volatile("cpsie i" ::: "memory");

    main();
    while (true) {
    }
}

extern "C" void Default_Handler(void) {
    while (true) {
    }
}

extern "C" void HardFault_Handler(void) {
    emu_fault();
}
