// The interactive session: the firmware's console on the terminal. The terminal is put into
// raw mode; every key typed goes on the console line as a byte, every byte the firmware sends
// goes to the screen as it is sent, and simulated time is paced by a Pacer: the wall clock in
// steps of kWallClockSlice, or the periods of an audio device in a live run. The window
// title shows the LED and the simulated time. The prefix key Ctrl-] starts a simulator
// command: q quits (the outputs are written), s presses SW1 for 0.1 s, h shows help, and a
// second Ctrl-] sends the byte itself. The terminal is restored on every way out: a stop
// signal (SIGINT, SIGTERM, SIGHUP) ends the session like q, and a signal that ends the
// process at once (a second one, SIGQUIT) puts the terminal back first.
//
// Contexts: host code of the simulator program, after the board has been powered on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "korva_sim/core/time.h"
#include "korva_sim/session/pacer.h"

namespace korva_sim {

// Whether standard input and standard output are both a terminal.
bool stdio_is_terminal();

// The pacing step of a session on the wall clock, 5 ms.
inline constexpr ns_t kWallClockSlice = 5'000'000;

// Runs the powered-on board with its console on the terminal until the user quits, the run
// is asked to stop (a stop signal, stop_signals.h) or simulated time reaches `until` (no
// limit while it gives none), with time moved on by `pacer`; the terminal is put back
// before it returns. Each console byte also goes to `also` if set. The screen's bytes go
// through the standard output queue when one is active (stdout_queue.h). Throws
// std::runtime_error if standard input is not a terminal and when the pacer's clock stops.
void run_interactive(const PacedUntil& until, const std::function<void(std::uint8_t)>& also,
                     Pacer& pacer);

}  // namespace korva_sim
