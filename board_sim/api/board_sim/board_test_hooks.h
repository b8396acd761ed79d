// Test hooks of the simulated board, for tests that drive the hardware model without powering
// the board on: the whole board's reset, and through the runner's control (link_events,
// irq_enable, raise_event, run_hardware_until) and the models' resets the rest.
//
// Contexts: host code of tests, never with the board powered on.
#pragma once

#include "board_sim/board.h"
#include "board_sim/models/models.h"
#include "board_sim/runner/control.h"
#include "board_sim/runner/runner.h"

namespace board_sim::test {

// Back to the state at reset: time 0, no events, no slot linked or enabled, models reset, the
// console line's queue empty.
void reset_for_test();

}  // namespace board_sim::test
