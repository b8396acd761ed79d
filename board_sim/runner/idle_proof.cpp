// When the main loop has provably nothing left to do.
//
// A pass that touches nothing but the SW1 poll and takes no interrupt changes nothing the
// hardware sees; once every pass still to come before the next hardware event is such a pass,
// time may jump over them. Between two interrupts the loop's work only shrinks: each pass
// takes at most one ready block, reads at most one key (and applies its parameter step in the
// same pass), and announces a mode change made before it. So in a stretch of passes without
// interrupts, pass i takes a block only while i <= the blocks ready at the stretch's start,
// reads a key only while i <= the unread keys, and announces a mode only while i <= the keys
// + 1 (a pending change or one a key made the pass before). Every working pass thus lies among
// the first max(blocks, keys + 1) of the stretch.
//
// What is ready is bounded by what arrived since the loop was last proven idle (no ready
// block, no unread key, no change to announce), counted in interrupts taken: each runs one
// handler, which brings at most one codec exchange of input, one received byte or one change
// of mode. A block is at least an exchange long, so n exchanges make at most n blocks ready,
// and never more than the readiness test allows: the input must stand more than a block but
// less than half a ring ahead of a block. At most (receive ring size - 1) keys wait unread.
// Before the first proof the loop is treated as having had everything arrive.
//
// Contexts: see idle_proof.h.
#include "idle_proof.h"

#include "firmware_bounds.h"

namespace board_sim::runner {
namespace {

using namespace firmware;

constexpr int kMaxReadyBlocks = (kRingLength / 2 - 1 - kBlockFrames) / kBlockFrames + 1;
static_assert(kMaxReadyBlocks == 223, "ready blocks at most: 28671 positions ahead");
constexpr int kMaxUnreadKeys = kReceiveRingSize - 1;

// Quiet passes after which every further pass until the next interrupt is quiet.
constexpr std::uint64_t quiet_passes_needed(std::uint64_t interrupts_since_idle) {
    const std::uint64_t blocks = std::min<std::uint64_t>(interrupts_since_idle, kMaxReadyBlocks);
    const std::uint64_t keys = std::min<std::uint64_t>(interrupts_since_idle, kMaxUnreadKeys);
    return std::max(blocks, keys + 1);
}
static_assert(quiet_passes_needed(0) == 1);
static_assert(quiet_passes_needed(2) == 3);  // one exchange: its two interrupts
static_assert(quiet_passes_needed(IdleProof::kNeverIdle) == kMaxReadyBlocks);

}  // namespace

bool IdleProof::pass_is_idle() {
    quiet_passes_ = activity_ ? 0 : quiet_passes_ + 1;
    activity_ = false;
    const bool idle = quiet_passes_ >= quiet_passes_needed(interrupts_since_idle_);
    if (idle) {
        interrupts_since_idle_ = 0;  // proven idle: count what arrives from now on
    }
    return idle;
}

}  // namespace board_sim::runner
