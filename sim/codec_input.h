// The codec's input as a run consumes it: frames are read ahead from their source only as far
// as the run will reach next, and dropped once the codec has taken them, so that memory
// depends on neither the input's length nor what a file's header claims. Reading ahead also
// finds the end of the input in time: a run without --seconds lasts the input's length plus
// 1 s.
//
// Contexts: host code of the simulator program; fill() is called from the board's audio
// source (on the firmware's stack, so it must not throw past the caller's guard).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace korva_sim {

class CodecInput {
  public:
    // Fills interleaved frames and returns how many; fewer than asked at the end only.
    using Read = std::function<std::size_t(std::span<std::int32_t>)>;

    // Without `kept`, the codec never takes a frame (its stream cannot open): frames are only
    // counted, to find the end of the input.
    CodecInput(Read read, bool kept) : read_(std::move(read)), kept_(kept) {}

    // Reads ahead until frame `frames` - 1 is buffered or the input has ended.
    void read_ahead(std::uint64_t frames);
    // Fills the span of frames `first` .. (the codec takes them in order); after the end of
    // the input the codec hears silence.
    void fill(std::uint64_t first, std::span<std::int32_t> frames);
    // The input's length in frames, once its end has been read.
    std::optional<std::uint64_t> length() const {
        return ended_ ? std::optional<std::uint64_t>(next_) : std::nullopt;
    }

  private:
    static constexpr std::size_t CHUNK_FRAMES = 8192;
    Read read_;
    bool kept_;
    std::vector<std::int32_t> buffer_;  // interleaved frames up to next_
    std::uint64_t next_ = 0;            // frames read so far
    bool ended_ = false;
};

}  // namespace korva_sim
