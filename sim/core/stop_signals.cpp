// The one signal policy of every kind of run (see stop_signals.h).
#include "korva_sim/core/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace korva_sim {

namespace {

volatile std::sig_atomic_t g_signal = 0;
std::atomic<bool> g_requested{false};
std::atomic<void (*)()> g_abrupt_exit_hook{nullptr};
int g_pipe[2] = {-1, -1};

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<void (*)()>::is_always_lock_free);

void wake() {
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        ssize_t ignored = ::write(g_pipe[1], &byte, 1);
        (void)ignored;
    }
}

// Ends the process at once by `sig` with its default action, after the hook.
void end_at_once(int sig) {
    if (void (*hook)() = g_abrupt_exit_hook.load()) {
        hook();
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void on_stop_signal(int sig) {
    const int saved_errno = errno;
    if (g_signal != 0) {
        end_at_once(sig);  // asked twice: end at once
        errno = saved_errno;
        return;
    }
    g_signal = sig;
    wake();
    errno = saved_errno;
}

void on_quit_signal(int sig) {
    end_at_once(sig);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void install_stop_signals() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals) {
        sigaddset(&action.sa_mask, sig);
    }
    for (int sig : kStopSignals) {
        // A hangup ignored from the start (nohup) stays ignored: the user asked for the run
        // to outlive the terminal.
        struct sigaction old {};
        if (sig == SIGHUP && ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(sig, &action, nullptr);
    }
    // SIGQUIT keeps its default action (the process ends at once), after the hook.
    struct sigaction quit {};
    quit.sa_handler = on_quit_signal;
    sigemptyset(&quit.sa_mask);
    ::sigaction(SIGQUIT, &quit, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int stop_signal() {
    return g_signal;
}

int stop_status() {
    return g_signal == 0 ? 0 : 128 + g_signal;
}

int stop_fd() {
    return g_pipe[0];
}

void request_stop() {
    g_requested = true;
    wake();
}

bool stop_requested() {
    return g_signal != 0 || g_requested;
}

void set_abrupt_exit_hook(void (*hook)()) {
    g_abrupt_exit_hook = hook;
}

}  // namespace korva_sim
