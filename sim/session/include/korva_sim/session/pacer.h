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

// Simulated time paced to the wall clock in steps of `slice`, run by `run_to` (which runs the
// board to the time it is given; board_sim::run_until when empty).
class WallClockPacer final : public Pacer {
  public:
    explicit WallClockPacer(ns_t slice, std::function<void(ns_t)> run_to = {});
    void begin() override;
    void run_due(std::optional<ns_t> until) override;
    int wake_fd() const override { return -1; }
    int wait_ms() override;

  private:
    ns_t slice_;
    std::function<void(ns_t)> run_to_;
    std::chrono::steady_clock::time_point start_;
    ns_t t0_;
    std::chrono::steady_clock::time_point due_;
};

// The end of a paced run as it is known before each stretch (empty while it is not known, as
// when the input's end has not been read yet, or when the run has none).
using PacedUntil = std::function<std::optional<ns_t>()>;

// What a session adds to the paced loop; every part may be left empty.
struct PacedSession {
    // Called after each stretch of due time; may throw to end the run.
    std::function<void()> after_each;
    // A descriptor watched while the loop waits for more time to fall due (such as the
    // terminal), and what to do when it is readable (or has hung up).
    int input_fd = -1;
    std::function<void()> on_input;
    // Whether the session has ended itself (the user quit).
    std::function<bool()> ended;
};

// The one loop of every paced run: runs the powered-on board paced by `pacer` until simulated
// time reaches `until` (while it gives none, without end), the session ends itself or the run
// is asked to stop (stop_signals.h). Throws what the session's calls and the pacer throw, and
// std::runtime_error when waiting fails.
void run_paced(Pacer& pacer, const PacedUntil& until, const PacedSession& session);

}  // namespace korva_sim
