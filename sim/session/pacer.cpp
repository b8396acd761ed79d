// Simulated time paced to the wall clock, and the loop of a paced run.
#include "korva_sim/session/pacer.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "board_sim/board.h"
#include "korva_sim/core/stop_signals.h"

namespace korva_sim {

namespace {

bool session_over(const PacedSession& session) {
    // Without an ended callback, only a stop signal ends the session.
    return stop_requested() || (session.ended && session.ended());
}

// Waits until the pacer has more time due, handing the session's input on as it comes.
void wait_until_due(Pacer& pacer, const PacedSession& session) {
    while (!session_over(session)) {
        const int ms = pacer.wait_ms();
        // With an input descriptor, a pacer already due still polls with a zero timeout, so a run
        // that has fallen behind keeps taking input.
        if (ms == 0 && session.input_fd < 0) {
            return;
        }
        // poll() leaves out the descriptors that are -1.
        struct pollfd fds[3] = {
            {session.input_fd, POLLIN, 0}, {stop_fd(), POLLIN, 0}, {pacer.wake_fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 3, ms);
        // EINTR is no failure: the loop goes round and checks for a stop signal.
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("waiting for the clock: ") + std::strerror(errno));
        }
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && session.on_input) {
            session.on_input();
        }
        if (pacer.wait_ms() == 0) {
            return;
        }
    }
}

}  // namespace

WallClockPacer::WallClockPacer(ns_t slice, std::function<void(ns_t)> run_to)
    : slice_(slice), run_to_(std::move(run_to)), t0_(0) {
    if (!run_to_) {
        run_to_ = [](ns_t t) { board_sim::run_until(t); };
    }
}

void WallClockPacer::begin() {
    start_ = std::chrono::steady_clock::now();
    t0_ = board_sim::now();
    due_ = start_;
}

void WallClockPacer::run_due(std::optional<ns_t> until) {
    ns_t target = board_sim::now() + slice_;
    if (until) {
        target = std::min(target, *until);
    }
    run_to_(target);
    due_ = start_ + std::chrono::nanoseconds(target - t0_);
}

int WallClockPacer::wait_ms() {
    // Rounded up, so that 0.3 ms left waits 1 ms instead of counting as due.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(due_ - std::chrono::steady_clock::now());
    // A late pacer gives 0, since poll() takes a negative timeout as no limit.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void run_paced(Pacer& pacer, const PacedUntil& until, const PacedSession& session) {
    pacer.begin();
    for (std::optional<ns_t> end = until();
         !session_over(session) && (!end || board_sim::now() < *end); end = until()) {
        pacer.run_due(end);
        if (session.after_each) {
            session.after_each();
        }
        wait_until_due(pacer, session);
    }
}

}  // namespace korva_sim
