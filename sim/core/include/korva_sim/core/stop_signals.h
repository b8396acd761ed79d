// The one signal policy of every kind of run. SIGINT, SIGTERM and SIGHUP ask the run to
// stop: the run ends the way Ctrl-C ends it (its outputs finalised where it can finish them,
// its temporaries removed otherwise) and the program exits with 128 + the signal's number.
// A second such signal while the first is handled ends the process at once. A run may also
// be asked to stop for a reason of its own (standard output's reader has gone): it then ends
// the same way, and says why itself.
//
// Contexts: install_stop_signals() once from main, before any run; the rest from any host
// code of the simulator program, request_stop() from any thread. The handler only records
// the signal and wakes stop_fd().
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

// A descriptor that becomes readable once a stop signal has arrived or a stop was requested,
// for loops that wait in poll(); never read it.
int stop_fd();

// Asks the run to stop without a signal; stop_signal() stays as it is.
void request_stop();

// Whether a stop signal has arrived or a stop was requested: what a run's loop checks.
bool stop_requested();

// An async-signal-safe function run just before a signal ends the process at once (a second
// stop signal, or SIGQUIT), such as putting the terminal back; nullptr for none.
void set_abrupt_exit_hook(void (*hook)());

}  // namespace korva_sim
