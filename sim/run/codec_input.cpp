// The codec's input, read ahead in chunks.
#include "korva_sim/run/codec_input.h"

#include <algorithm>
#include <cstdio>

#include "korva_sim/core/codes.h"
#include "korva_sim/core/time.h"
#include "korva_sim/run/script.h"

namespace korva_sim {

// Turns a source of interleaved stereo samples into frames fetched by absolute position, and can
// make that source repeat. `fill` reads ahead in chunks, drops frames already taken and copies
// those asked for; `next_` and the buffer's size together give the first buffered frame. A
// LoopingInput replays its first pass from memory, or calls the rewind when that pass was not
// kept. Positions count frames while buffers and spans count samples, two per frame, hence the
// factors of 2.
void CodecInput::read_ahead(std::uint64_t frames) {
    while (!ended_ && next_ < frames) {
        const std::size_t want = std::size_t{2} * kReadChunkFrames;
        const std::size_t size = buffer_.size();
        buffer_.resize(size + want);
        const std::size_t n = read_(std::span<std::int32_t>(buffer_).subspan(size));
        // Cuts a short read back to what arrived; when frames are only counted, it empties the
        // buffer and just `next_` grows.
        buffer_.resize(kept_ ? size + 2 * n : 0);
        next_ += n;
        ended_ = n < kReadChunkFrames;
    }
}

void CodecInput::fill(std::uint64_t first, std::span<std::int32_t> frames) {
    if (!kept_) {
        return;
    }
    read_ahead(first + frames.size() / 2);
    // Frames before `first` are taken: drop them once they make up half the buffer.
    const std::uint64_t start = next_ - buffer_.size() / 2;
    const std::uint64_t taken = std::min(first, next_) - start;
    // Waiting for half means an erase never moves more frames than it drops. With `next_` at 1000
    // and 800 frames buffered, the buffer starts at 200; when 600 is asked for, 400 are taken and
    // go.
    if (taken > 0 && 2 * taken >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(2 * taken));
    }
    // The frames wanted that are buffered: all of them, up to the end of the input.
    const std::uint64_t from = next_ - buffer_.size() / 2;
    // Past the end nothing is copied, and the rest of the span keeps what it held.
    if (first >= from && first < next_) {
        const auto n =
            static_cast<std::size_t>(2 * std::min<std::uint64_t>(frames.size() / 2, next_ - first));
        const auto at = static_cast<std::ptrdiff_t>(2 * (first - from));
        std::copy_n(buffer_.begin() + at, n, frames.begin());
    }
}

// `keeping_` tests the member `rewind_`, since the parameter has been moved from by then.
LoopingInput::LoopingInput(CodecInput::Read read, Rewind rewind, std::string name,
                           std::uint64_t memory_frames)
    : read_(std::move(read)),
      rewind_(std::move(rewind)),
      name_(std::move(name)),
      memory_frames_(memory_frames),
      keeping_(rewind_ && memory_frames > 0) {}

std::size_t LoopingInput::read(std::span<std::int32_t> frames) {
    std::size_t n = 0;
    bool any_since_start = true;  // a pass that gives no frame at all ends the input
    while (!ended_ && 2 * n < frames.size()) {
        if (replaying_) {
            n += from_memory(frames.subspan(2 * n));
            break;
        }
        const std::size_t got = read_(frames.subspan(2 * n));
        if (first_pass_ && keeping_) {
            keep(frames.subspan(2 * n, 2 * got));
        }
        n += got;
        any_since_start = any_since_start || got > 0;
        if (2 * n == frames.size()) {
            break;
        }
        // The input has ended: from memory, or from its start again, or silence.
        const bool kept = first_pass_ && keeping_;
        first_pass_ = false;
        if (kept) {
            memory_.shrink_to_fit();
            replaying_ = true;
        } else if (!any_since_start || !rewind_ || !rewind_()) {
            ended_ = true;
            std::fprintf(stderr,
                         "korva_sim: %s: cannot be played again (it cannot seek): silence from "
                         "%s s on\n",
                         name_.c_str(), format_time(frames_ns(frames_ + n)).c_str());
        }
        // Stays false if the restarted pass gives nothing, which ends the input instead of
        // rewinding for ever.
        any_since_start = false;
    }
    frames_ += n;
    return n;
}

// Counts samples, not frames, until the return. With 6 samples kept, `replay_` at 4 and 8 asked
// for, it copies 2, wraps to 0, copies 6 and returns 4 frames.
std::size_t LoopingInput::from_memory(std::span<std::int32_t> frames) {
    std::size_t done = 0;
    while (done < frames.size()) {
        const std::size_t n = std::min(memory_.size() - replay_, frames.size() - done);
        std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(replay_), n,
                    frames.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
        replay_ = (replay_ + n) % memory_.size();
    }
    return done / 2;
}

void LoopingInput::keep(std::span<const std::int32_t> frames) {
    if (memory_.size() / 2 + frames.size() / 2 > memory_frames_) {
        keeping_ = false;  // too long: later passes start it again instead
        memory_ = {};
        return;
    }
    memory_.insert(memory_.end(), frames.begin(), frames.end());
}

}  // namespace korva_sim
