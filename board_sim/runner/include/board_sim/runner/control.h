// Control of the runner: configuration, power-on, runs of the firmware up to a time, and the
// test hooks. Used by the board's assembly (board_sim/board.cpp), which implements the
// simulator's interface (board.h) on top of the runner and the models, and by tests.
//
// Contexts: host code, outside the firmware's execution context.
#pragma once

#include <functional>

#include "board.h"
#include "platform_api.h"

namespace simboard::runner {

void configure(const Options& options);
void set_pass_cost(ns_t ns);
void set_event_sink(EventSink sink);

// Starts the firmware from reset: reset_peripherals() puts the models in their reset state,
// then the firmware's context is prepared (nothing runs until run_until). A second power-on
// in one process is a fatal error.
void power_on(void (*reset_peripherals)());
// Runs the firmware until simulated time has reached t, or until done() (when given) holds at
// a touch. Returns at once if the board is not powered on or t has been reached.
void run_until(ns_t t, const std::function<bool()>& done = {});

// ---- Test hooks (host code, never with the board powered on) -----------------------------

// Links the event of every slot from a table of 96, as the start-up code does.
void link_events(const elc_event_t* links);
// Back to the state at reset: time 0, no events, no slot linked or enabled (the models are
// reset by their own hooks).
void reset_for_test();
// Lets hardware time run to t from host code, with the interrupts it makes due dispatched.
void run_hardware_until(ns_t t);

}  // namespace simboard::runner
