// The codec's recorded output file.
#include "korva_sim/audio/output_writer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace korva_sim {

namespace {
constexpr std::size_t kOutputBufferFrames = 4096;
}

OutputWriter::OutputWriter(std::string path, std::uint64_t max_frames)
    : wav_(std::move(path), WavSettings{kSampleRateHz, 2, max_frames}),
      buffer_(2 * kOutputBufferFrames) {}

void OutputWriter::write_frames(std::span<const std::int32_t> interleaved_words) {
    if (interleaved_words.size() % 2 != 0) {
        throw std::invalid_argument(wav_.path() + ": incomplete frame");
    }
    while (!interleaved_words.empty()) {
        // The buffer has free space at the top of each pass, because a full one is flushed below,
        // so n is at least 1 and the loop ends.
        const std::size_t n = std::min(interleaved_words.size(), buffer_.size() - buffered_);
        // The word's bits 23 .. 0 are the code; shifted to the top, they are its justified form.
        std::transform(interleaved_words.begin(),
                       interleaved_words.begin() + static_cast<std::ptrdiff_t>(n),
                       buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_), justified_code);
        buffered_ += n;
        interleaved_words = interleaved_words.subspan(n);
        // The buffer's 8192 values and the input are both even in number, so n stays even and n /
        // 2 counts whole frames: 10 words add 5 frames.
        frames_ += n / 2;
        if (buffered_ == buffer_.size()) {
            flush();
        }
    }
}

// Hands over just the filled part, which may be empty when commit() follows a full flush.
void OutputWriter::flush() {
    wav_.write_justified(std::span<const int>(buffer_).first(buffered_));
    buffered_ = 0;
}

void OutputWriter::commit() {
    flush();
    wav_.commit();
}

}  // namespace korva_sim
