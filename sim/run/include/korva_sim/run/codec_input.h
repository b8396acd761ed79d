// The codec's input as a run consumes it: frames are read ahead from their source only as far
// as the run will reach next, and dropped once the codec has taken them, so that memory
// depends on neither the input's length nor what a file's header claims. Reading ahead also
// finds the end of the input in time: a run without --seconds lasts the input's length plus
// 1 s. A front panel run's source is a LoopingInput, which plays the input again and again.
//
// Contexts: host code of the simulator program; fill() is called from the board's audio
// source (on the firmware's stack, so it must not throw past the caller's guard), and so is
// a LoopingInput's read(), through fill().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korva_sim/core/time.h"

namespace korva_sim {

class CodecInput {
  public:
    // Fills interleaved frames and returns how many; fewer than asked at the end only.
    using Read = std::function<std::size_t(std::span<std::int32_t>)>;

    // Whether the codec takes the frames read; with counted_only it never does (its stream
    // cannot open), and frames are only counted, to find the end of the input.
    enum class Frames { kept, counted_only };

    CodecInput(Read read, Frames frames) : read_(std::move(read)), kept_(frames == Frames::kept) {}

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
    Read read_;
    bool kept_;
    std::vector<std::int32_t> buffer_;  // interleaved frames up to next_
    std::uint64_t next_ = 0;            // frames read so far
    bool ended_ = false;
};

// The frames a looping input keeps in memory at most: three minutes at 48000 Hz, both
// channels as int32 (66 MiB).
inline constexpr std::uint64_t kLoopInMemoryFrames = 3 * 60 * kSampleRateHz;

// An input played again from its start each time it ends (a front panel run's), never by
// opening it again. Its first pass is kept in memory if it has at most `memory_frames` frames,
// and later passes come from there; a longer input starts again through `rewind`, on the
// handle it is read from. An input that cannot start again (`rewind` empty or false: a pipe,
// a FIFO) plays once and then ends, so that the codec hears silence, and a note on standard
// error says so. Every pass gives the same frames as the first, so the frames are those of
// the input repeated.
class LoopingInput {
  public:
    using Rewind = std::function<bool()>;
    // `name` is the input as the note names it.
    LoopingInput(CodecInput::Read read, Rewind rewind, std::string name,
                 std::uint64_t memory_frames = kLoopInMemoryFrames);

    // As CodecInput::Read: fewer frames than asked only once the input has ended for good.
    std::size_t read(std::span<std::int32_t> frames);

  private:
    std::size_t from_memory(std::span<std::int32_t> frames);
    void keep(std::span<const std::int32_t> frames);

    CodecInput::Read read_;
    Rewind rewind_;
    std::string name_;
    std::uint64_t memory_frames_;
    bool first_pass_ = true;
    bool keeping_;                      // the first pass so far is in `memory_`
    std::vector<std::int32_t> memory_;  // interleaved frames of the first pass
    std::size_t replay_ = 0;            // the next of them, once passes come from memory_
    bool replaying_ = false;
    bool ended_ = false;
    std::uint64_t frames_ = 0;  // frames given so far
};

}  // namespace korva_sim
