// The simulated board: the hardware model behind the driver interface (interrupt controller,
// console UART, serial sound interface with the codec, periodic timer, I/O ports) in
// deterministic simulated time, and the start-up sequence that calls the firmware's main.
//
// Time advances only where the firmware touches the platform: a driver call, a port register
// access, or the idle instruction of a halt loop. There, hardware events that have come due
// are processed at their own times and due interrupts run in priority order, nesting only a
// more urgent one. The firmware runs in its own execution context; run_until() lets it run
// until simulated time has reached a limit and returns at the next touch.
//
// This header presents the board's whole interface: the runner's part (board_sim/runner/run.h:
// Options, EventSink, configure, run_until, now, log_event ...) and the models' part
// (board_sim/models/io.h: the console and audio sinks, the pin trace's sink, the scheduled
// inputs, the LED and SW1, the codec's frames), each under the name its part gives it, and what
// joins them or reads the firmware, declared here.
//
// Contexts: this interface is for the simulator program and tests (host code), never for
// the firmware. Set everything up before power_on(); schedule_* may also be called between
// run_until() calls for times not yet reached.
#pragma once

#include <cstdint>
#include <string_view>

#include "board_sim/models/io.h"
#include "board_sim/runner/run.h"

namespace board_sim {

// ---- The runner's part (run.h) -------------------------------------------------------------

using runner::configure;
using runner::log_event;  // also host code between runs, for what the simulator observes
using runner::now;
using runner::run_until;
using runner::set_event_sink;
using runner::set_pass_cost;  // between run_until() calls, after power_on()

// ---- The models' part (io.h) ---------------------------------------------------------------

using models::fail_ssi_open;
using models::frames_clocked;
using models::led_on;
using models::pins_settled;
using models::schedule_console_input;
using models::schedule_press;
using models::schedule_ssi_stop;
using models::schedule_ssi_writeread_fault;
using models::schedule_sw1;
using models::set_audio;
using models::set_console_sink;
using models::set_pin_sink;
using models::stream_stopped_at;
using models::sw1_pressed;

// ---- Joining the two (board.cpp) -----------------------------------------------------------

// Starts the firmware from reset (nothing runs until run_until).
void power_on();
// Runs the firmware until the codec has clocked at least `frames` frames in all (see
// frames_clocked()) or simulated time has reached t, whichever comes first; true if the
// frames were reached. Frames are clocked as each handed-over pair of buffers ends, so it
// returns right after the pair that reached the count. Splitting a run this way changes none
// of its results.
bool run_until_frames(std::uint64_t frames, ns_t t);
// Simulated time within which power-up reaches the stream's first frames (it takes
// microseconds): the bound callers give run_until_frames() for the start-up.
constexpr ns_t kStartUpLimit = kNsPerS / 100;

// ---- The firmware's state (firmware_state.cpp) ---------------------------------------------

// The firmware's state as a display shows it, read from its own variables and mode table
// (host code, between run calls; the mode table also before power_on()).
std::uint32_t mode();                      // the operation mode, 0 .. mode_count() - 1
std::uint16_t parameter(std::uint32_t i);  // parameter i (0 .. 2), 0 .. 4095
std::uint32_t mode_count();
std::string_view mode_name(std::uint32_t m);  // as the mode's console message names it

}  // namespace board_sim
