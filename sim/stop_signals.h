// The one signal policy of every kind of run. SIGINT, SIGTERM and SIGHUP ask the run to
// stop: the run ends the way Ctrl-C ends it (its outputs finalised where it can finish them,
// its temporaries removed otherwise) and the program exits with 128 + the signal's number.
// A second such signal while the first is handled ends the process at once.
//
// Contexts: install_stop_signals() once from main, before any run; the rest from any host
// code of the simulator program. The handler only records the signal and wakes stop_fd().
#pragma once

namespace korva_sim {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (without SA_RESTART, so a blocking
// call returns EINTR; SIGHUP stays ignored if it was ignored at start, as under nohup), and
// ignores SIGPIPE (a reader that goes away is a write error).
void install_stop_signals();

// The signal that asked the run to stop, or 0.
int stop_signal();

// The exit status of a run ended by stop_signal(): 128 + its number (0 while none came).
int stop_status();

// A descriptor that becomes readable once a stop signal has arrived, for loops that wait in
// poll(); never read it.
int stop_fd();

// Forgets a recorded signal (tests that run several runs in one process).
void clear_stop_signal();

}  // namespace korva_sim
