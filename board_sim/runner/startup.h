// The start-up sequence from reset, run as the first thing in the firmware's execution context.
//
// Contexts: the firmware's execution context only (the entry given to context_start).
#pragma once

namespace board_sim::runner {

// The start-up code and then the firmware's main; never returns.
void firmware_entry();

}  // namespace board_sim::runner
