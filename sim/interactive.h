// The interactive session: the firmware's console on the terminal. The terminal is put into
// raw mode; every key typed goes on the console line as a byte, every byte the firmware sends
// goes to the screen as it is sent, and simulated time is paced to the wall clock. The window
// title shows the LED and the simulated time. The prefix key Ctrl-] starts a simulator
// command: q quits (the outputs are written), s presses SW1 for 0.1 s, h shows help, and a
// second Ctrl-] sends the byte itself. The terminal is restored on every way out, including
// SIGINT, SIGTERM, SIGHUP and SIGQUIT.
//
// Contexts: host code of the simulator program, after the board has been powered on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "script.h"

namespace korva_sim {

// Whether standard input and standard output are both a terminal.
bool stdio_is_terminal();

// Runs the powered-on board with its console on the terminal until the user quits or
// simulated time reaches `until` (no limit if empty). Each console byte also goes to
// `also` if set. Throws std::runtime_error if standard input is not a terminal, and when a
// signal ends the session.
void run_interactive(std::optional<ns_t> until, const std::function<void(std::uint8_t)>& also);

}  // namespace korva_sim
