// Simulated time paced to the wall clock, and the loop of a paced run.
#include "pacer.h"

#include <poll.h>

#include <algorithm>
#include <csignal>

#include "board.h"

namespace korva_sim {

namespace {

// Runs the board in slices of simulated time and sleeps between them until the wall clock catches
// up. run_paced drives any Pacer: begin fixes the common origin, then run_due and wait_ms
// alternate until the limit or a stop signal. The signal handler only sets this flag, which the
// loop tests before each slice.
volatile std::sig_atomic_t g_stop = 0;

void on_stop_signal(int) {
    g_stop = 1;
}

// SIGINT and SIGTERM end the paced loop for as long as it exists.
class StopOnSignal {
  public:
    StopOnSignal() {
        // A stop left over from an earlier run would end this one at once.
        g_stop = 0;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &int_);
        ::sigaction(SIGTERM, &action, &term_);
    }
    // Puts back the handlers that were in force before the loop.
    ~StopOnSignal() {
        ::sigaction(SIGINT, &int_, nullptr);
        ::sigaction(SIGTERM, &term_, nullptr);
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

  private:
    struct sigaction int_ {};
    struct sigaction term_ {};
};

}  // namespace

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
    // Measured from the start, not the previous slice, so delays do not add up: with 10 ms slices
    // the third is due at 30 ms.
    due_ = start_ + std::chrono::nanoseconds(target - t0_);
}

int WallClockPacer::wait_ms() {
    // Rounded up so that 0.3 ms left waits 1 ms and does not wake early. A late run gets 0 and
    // catches up without sleeping.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(due_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void run_paced(Pacer& pacer, std::optional<ns_t> until, const std::function<void()>& after_each) {
    StopOnSignal stop;
    pacer.begin();
    while (g_stop == 0 && (!until || simboard::now() < *until)) {
        pacer.run_due(until);
        if (after_each) {
            after_each();
        }
        int ms = pacer.wait_ms();
        if (ms > 0) {
            struct pollfd fd {
                pacer.wake_fd(), POLLIN, 0
            };
            ::poll(&fd, 1, ms);
        }
    }
}

}  // namespace korva_sim
