// The one signal policy of every kind of run (see stop_signals.h).
#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace korva_sim {

namespace {

volatile std::sig_atomic_t g_signal = 0;
int g_pipe[2] = {-1, -1};

void on_stop_signal(int sig) {
    if (g_signal != 0) {
        std::signal(sig, SIG_DFL);  // asked twice: end at once
        std::raise(sig);
        return;
    }
    g_signal = sig;
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        ssize_t ignored = ::write(g_pipe[1], &byte, 1);
        (void)ignored;
    }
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

void clear_stop_signal() {
    g_signal = 0;
    if (g_pipe[0] >= 0) {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
    }
}

}  // namespace korva_sim
