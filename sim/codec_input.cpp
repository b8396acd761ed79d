// The codec's input, read ahead in chunks.
#include "codec_input.h"

#include <algorithm>

namespace korva_sim {

void CodecInput::read_ahead(std::uint64_t frames) {
    while (!ended_ && next_ < frames) {
        const std::size_t want = std::size_t{2} * CHUNK_FRAMES;
        const std::size_t size = buffer_.size();
        buffer_.resize(size + want);
        const std::size_t n = read_(std::span<std::int32_t>(buffer_).subspan(size));
        buffer_.resize(kept_ ? size + 2 * n : 0);
        next_ += n;
        ended_ = n < CHUNK_FRAMES;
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
    if (taken > 0 && 2 * taken >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(2 * taken));
    }
    // The frames wanted that are buffered: all of them, up to the end of the input.
    const std::uint64_t from = next_ - buffer_.size() / 2;
    if (first >= from && first < next_) {
        const auto n =
            static_cast<std::size_t>(2 * std::min<std::uint64_t>(frames.size() / 2, next_ - first));
        const auto at = static_cast<std::ptrdiff_t>(2 * (first - from));
        std::copy_n(buffer_.begin() + at, n, frames.begin());
    }
}

}  // namespace korva_sim
