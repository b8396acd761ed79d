// The board's peripheral models as the board's assembly (board_sim/board.cpp) and tests see
// them: their reset at power-on, besides their part of the board's interface (io.h). Each
// model drives the firmware only through its driver operations and interrupt handlers, and
// the runner only through board_sim/runner/runner.h.
//
// Contexts: host code, between runs.
#pragma once

#include "board_sim/models/io.h"

namespace board_sim::models {

// Reset state of every model, as at power-on.
void reset_all();

void ssi_reset();            // keeps the faults scheduled for it
void uart_reset();           // the UART alone: the terminal's queue stays
void uart_reset_terminal();  // the terminal's queue (a whole board's reset for tests)
void agt_reset();
void ports_reset();

}  // namespace board_sim::models
