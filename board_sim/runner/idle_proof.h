// The quiet-pass proof: when the main loop has provably nothing left to do until the next
// interrupt, so that time may jump over its passes (idle_proof.cpp says why it holds).
//
// Contexts: host code of the runner, at touches of the firmware's context.
#pragma once

#include <algorithm>
#include <cstdint>

namespace board_sim::runner {

class IdleProof {
  public:
    // The running pass touched the hardware.
    void note_activity() { activity_ = true; }
    // The running pass was interrupted: a handler ran, which may have brought work.
    void note_interrupt() {
        activity_ = true;
        interrupts_since_idle_ = std::min(interrupts_since_idle_ + 1, kNeverIdle);
    }
    // At a pass's SW1 poll: true once every pass until the next interrupt is proven quiet.
    bool pass_is_idle();
    void reset() { *this = IdleProof{}; }

    // Counts interrupts before the first proof: the loop is taken to have had everything arrive.
    static constexpr std::uint64_t kNeverIdle = std::uint64_t{1} << 62;

  private:
    bool activity_ = true;            // the running pass touched the hardware or was interrupted
    std::uint64_t quiet_passes_ = 0;  // passes in a row without activity
    std::uint64_t interrupts_since_idle_ = kNeverIdle;
};

}  // namespace board_sim::runner
