// The board's peripheral models as the board's assembly (board_sim/board.cpp) and tests see
// them: their reset at power-on, the inputs scheduled from outside (console line, SW1, codec
// audio, faults) and the state status displays read. Each model drives the firmware only
// through its driver operations and interrupt handlers, and the runner only through
// board_sim/runner/runner.h.
//
// Contexts: host code, between runs (the sinks and source are called inside runs).
#pragma once

#include <cstdint>
#include <string>

#include "board.h"

namespace simboard::models {

// Reset state of every model, as at power-on.
void reset_all();

// ---- Serial sound interface and codec (ssi.cpp) --------------------------------------------

void ssi_reset();  // keeps the faults scheduled for it
void set_audio(AudioSource source, AudioSink sink);
void ssi_fail_open();
void ssi_schedule_writeread_fault(ns_t t);
void ssi_schedule_stop(ns_t t);
std::uint64_t ssi_frames_clocked();
ns_t ssi_stopped_at();

// ---- Console UART and terminal (uart.cpp) --------------------------------------------------

void uart_reset();  // the UART alone: the terminal's queue stays
void uart_reset_terminal();
void set_console_sink(ConsoleSink sink);
ns_t uart_schedule_input(ns_t t, std::string bytes);

// ---- Periodic timer (agt.cpp) --------------------------------------------------------------

void agt_reset();

// ---- I/O ports, LED and SW1 (ports.cpp) ----------------------------------------------------

void ports_reset();
void schedule_sw1(ns_t t, bool down);
bool sw1_pressed();
bool led_on();

}  // namespace simboard::models
