// Work in child processes, several at a time, and a progress line for long work. The tour
// runs each mode's board in a forked child (the board powers up once per process) and its
// picture tools as programs; a long single run shows its progress with the same line.
//
// The children never outlive the work: the kernel kills each one if this process dies, and
// they are killed and reaped when the work fails or a stop signal (stop_signals.h) arrives.
// They stay in this process's process group, so that the terminal's Ctrl-C and Ctrl-Z reach
// them all as they reach any command.
//
// Contexts: host code of the simulator program, on its main thread, before the board is
// powered in this process.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korva_sim {

// One line updated in place on a terminal ("korva_sim: WHAT [####....] 3/21 LABEL"), one
// line per step otherwise.
class Progress {
  public:
    Progress(std::string what, int total);
    // One more step done.
    void step(const std::string& label);
    // How the line ends: kept when the work is done, wiped before an error message.
    enum class End { keep, wipe };
    // Ends the line in place.
    void finish(End end);

  private:
    std::string what_;
    int total_;
    int done_ = 0;
    bool tty_;
    bool drawn_ = false;
};

// A piece of work in a child process: either a function run in a fork of this process or a
// program started from an argument vector (found on PATH). Its standard output and error go
// to `log`; the first line of it is the message if it fails.
struct Job {
    std::string label;
    std::function<void()> work;
    std::vector<std::string> argv;
    std::string log;
};

// The number of CPUs this process may run on.
int cpu_count();

// What run_jobs and throw_if_stopped throw when a stop signal has arrived.
class WorkStopped : public std::runtime_error {
  public:
    WorkStopped();
};

// Throws WorkStopped if a stop signal has arrived.
void throw_if_stopped();

// Runs the jobs, up to `parallel` at a time, with a progress step for each one done. On the
// first failure the others still running are killed and its message is thrown as
// std::runtime_error; on a stop signal they are all killed and WorkStopped is thrown. Either
// way every child has ended and been reaped when it throws.
void run_jobs(const std::vector<Job>& jobs, int parallel, Progress& progress);

}  // namespace korva_sim
