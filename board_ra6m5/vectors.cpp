// The vector table of the RA6M5 image: the core's exceptions and the interrupt slots 0 to 8
// on lines 0 to 8, each calling the firmware's handler for its slot.
#include "startup.h"

namespace {

constexpr int SLOT_IRQ_BASE = 0;  // slot n is line n

constexpr std::array<vector_entry_t, CORE_VECTORS - 1 + EXTERNAL_VECTORS> handlers() {
    auto h = core_handlers();
    return with_slot_handlers(h, SLOT_IRQ_BASE);
}

}  // namespace

__attribute__((section(".vectors"), used)) constinit const vector_table_t g_ra6m5_vectors = {
    __stack_top, handlers()};
