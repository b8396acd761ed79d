// The firmware's execution context: the firmware runs on a stack of its own, entered from the
// board's context (the simulator's host code) and left again whenever the runner decides
// that the firmware has run far enough. Each target builds one implementation of this
// interface: ucontext on a host, a stack unwound and rewound by the module's own code on
// WebAssembly.
//
// Contexts: context_start() and context_switch_to_firmware() are called from the board's
// context (host code, outside the firmware); context_yield_to_board() only from the firmware's
// context (a touch point reached by the main loop or an interrupt handler).
#pragma once

namespace board_sim::runner {

// Prepares the firmware's context: the first switch to it calls entry(), which never returns.
// Called once, before the first switch.
void context_start(void (*entry)());
// Runs the firmware's context until it yields; returns in the board's context.
void context_switch_to_firmware();
// Leaves the firmware's context for the board's, which returns from the switch that entered
// it; the next switch to the firmware returns from here.
void context_yield_to_board();

}  // namespace board_sim::runner
