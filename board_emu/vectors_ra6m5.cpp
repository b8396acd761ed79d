// The vector table of the RA6M5 image: the core's exceptions and the interrupt slots 0 to 8
// on lines 0 to 8, each calling the firmware's handler for its slot.
#include "emu.h"
#include "startup.h"

namespace {

constexpr std::array<vector_entry_t, CORE_VECTORS - 1 + EXTERNAL_VECTORS> handlers() {
    auto h = core_handlers();
    constexpr std::array<vector_entry_t, EMU_SLOTS_USED> slots = {
        slot_entry<0>, slot_entry<1>, slot_entry<2>, slot_entry<3>, slot_entry<4>,
        slot_entry<5>, slot_entry<6>, slot_entry<7>, slot_entry<8>};
    for (int i = 0; i < EMU_SLOTS_USED; i++) {
        h[external_handler(EMU_SLOT_IRQ_BASE + i)] = slots[i];
    }
    return h;
}

}  // namespace

__attribute__((section(".vectors"), used)) constinit const vector_table_t g_ra6m5_vectors = {
    __stack_top, handlers()};
