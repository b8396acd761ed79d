// Simulated time paced to the wall clock, and the loop of a paced run.
#include "korva_sim/session/pacer.h"

#include <poll.h>

#include <algorithm>

#include "board.h"
#include "korva_sim/core/stop_signals.h"

namespace korva_sim {

WallClockPacer::WallClockPacer(ns_t slice) : slice_(slice), t0_(0) {}

void WallClockPacer::begin() {
    start_ = std::chrono::steady_clock::now();
    t0_ = simboard::now();
    due_ = start_;
}

void WallClockPacer::run_due(std::optional<ns_t> until) {
    ns_t target = simboard::now() + slice_;
    if (until) {
        target = std::min(target, *until);
    }
    simboard::run_until(target);
    due_ = start_ + std::chrono::nanoseconds(target - t0_);
}

int WallClockPacer::wait_ms() {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(due_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void run_paced(Pacer& pacer, const PacedUntil& until, const std::function<void()>& after_each) {
    pacer.begin();
    for (std::optional<ns_t> end = until(); !stop_requested() && (!end || simboard::now() < *end);
         end = until()) {
        pacer.run_due(end);
        if (after_each) {
            after_each();
        }
        const int ms = pacer.wait_ms();
        if (ms > 0 && !stop_requested()) {
            struct pollfd fds[2] = {{pacer.wake_fd(), POLLIN, 0}, {stop_fd(), POLLIN, 0}};
            ::poll(fds, 2, ms);
        }
    }
}

void run_paced(Pacer& pacer, std::optional<ns_t> until, const std::function<void()>& after_each) {
    run_paced(
        pacer, [until] { return until; }, after_each);
}

}  // namespace korva_sim
