// Control of the runner beyond its part of the board's interface (run.h): power-on with the
// models' reset, and the test hooks. Used by the board's assembly (board_sim/board.cpp) and
// by tests.
//
// Contexts: host code, outside the firmware's execution context.
#pragma once

#include "board_sim/runner/run.h"
#include "platform_api.h"

namespace board_sim::runner {

// Starts the firmware from reset: reset_peripherals() puts the models in their reset state,
// then the firmware's context is prepared (nothing runs until run_until). A second power-on
// in one process is a fatal error.
void power_on(void (*reset_peripherals)());

// ---- Test hooks (host code, never with the board powered on) -----------------------------

// Links the event of every slot from a table of 96, as the start-up code does.
void link_events(const elc_event_t* links);
// Back to the state at reset: time 0, no events, no slot linked or enabled (the models are
// reset by their own hooks).
void reset_for_test();
// Lets hardware time run to t from host code, with the interrupts it makes due dispatched.
void run_hardware_until(ns_t t);

}  // namespace board_sim::runner
