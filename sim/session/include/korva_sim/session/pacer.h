// What moves simulated time on in a session that runs as it goes: the wall clock, or an
// audio device whose periods clock the board's codec (see live.h). A session loop asks its
// pacer to run the board through the time that is due, then waits (polling the pacer's
// descriptor alongside its own, such as the terminal) until more time falls due.
//
// Contexts: host code of the simulator program, on its main thread, after the board has been
// powered on.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "korva_sim/core/time.h"

namespace korva_sim {

class Pacer {
  public:
    virtual ~Pacer() = default;
    // Starts the clock, once, before the first run_due.
    virtual void begin() = 0;
    // Runs the board through the simulated time that is due now, at most to `until`.
    virtual void run_due(std::optional<ns_t> until) = 0;
    // A descriptor that becomes readable when more time falls due, or -1 if there is none.
    virtual int wake_fd() const = 0;
    // The longest wait before more time falls due, in milliseconds, as poll() takes it;
    // 0 when it is due now. Throws std::runtime_error when the clock has stopped.
    virtual int wait_ms() = 0;
};

// Simulated time paced to the wall clock in steps of `slice`.
class WallClockPacer final : public Pacer {
  public:
    explicit WallClockPacer(ns_t slice);
    void begin() override;
    void run_due(std::optional<ns_t> until) override;
    int wake_fd() const override { return -1; }
    int wait_ms() override;

  private:
    ns_t slice_;
    std::chrono::steady_clock::time_point start_;
    ns_t t0_;
    std::chrono::steady_clock::time_point due_;
};

// The end of a paced run as it is known before each stretch (empty while it is not known, as
// when the input's end has not been read yet, or when the run has none).
using PacedUntil = std::function<std::optional<ns_t>()>;

// Runs the powered-on board paced by `pacer` until simulated time reaches `until` (if given)
// or the run is asked to stop (stop_signals.h), calling `after_each` after each stretch of
// due time (it may throw to end the run).
void run_paced(Pacer& pacer, std::optional<ns_t> until, const std::function<void()>& after_each);
void run_paced(Pacer& pacer, const PacedUntil& until, const std::function<void()>& after_each);

}  // namespace korva_sim
