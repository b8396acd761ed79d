// The interrupt controller model: peripheral events reach the slots they are linked to, and
// each slot is an NVIC line whose level is the configured one.
#include "emu.h"
#include "vector_data.h"

namespace {

constexpr uint32_t NVIC_ISER = 0xE000E100u;
constexpr uint32_t NVIC_ICPR = 0xE000E280u;
constexpr uint32_t NVIC_ISPR = 0xE000E200u;
constexpr uint32_t NVIC_IPR = 0xE000E400u;

volatile uint32_t& reg32(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

// The event linked to each slot (the chip's event link registers).
elc_event_t g_emu_slot_event[BSP_ICU_VECTOR_MAX_ENTRIES] __attribute__((section(".emu_bss")));

void line_enable(int irq, uint8_t level) {
    // Levels 0 .. 15 in the upper four bits, as on the chip.
    *reinterpret_cast<volatile uint8_t*>(NVIC_IPR + static_cast<uint32_t>(irq)) =
        static_cast<uint8_t>(level << 4);
    uint32_t bit = 1u << (static_cast<uint32_t>(irq) % 32);
    uint32_t word = 4u * (static_cast<uint32_t>(irq) / 32);
    reg32(NVIC_ICPR + word) = bit;
    reg32(NVIC_ISER + word) = bit;
}

}  // namespace

void emu_icu_link(void) {
    for (int slot = 0; slot < BSP_ICU_VECTOR_MAX_ENTRIES; slot++) {
        g_emu_slot_event[slot] = g_interrupt_event_link_select[slot];
    }
}

void emu_slot_enable(IRQn_Type slot, uint8_t ipl) {
    if (slot < 0 || slot >= EMU_SLOTS_USED) {
        return;
    }
    line_enable(EMU_SLOT_IRQ_BASE + slot, ipl);
}

void emu_line_enable(int irq) {
    line_enable(irq, 0);
}

void emu_raise_event(elc_event_t event) {
    for (int slot = 0; slot < EMU_SLOTS_USED; slot++) {
        if (g_emu_slot_event[slot] == event) {
            uint32_t irq = static_cast<uint32_t>(EMU_SLOT_IRQ_BASE + slot);
            reg32(NVIC_ISPR + 4u * (irq / 32)) = 1u << (irq % 32);
            return;
        }
    }
}
