// Reading the input that is fed to the board's codec: any file libsndfile can read, at any
// sample rate, as the codec's codes at kSampleRateHz.
//
// Host code of the korva_sim program, called from its main thread only (before the board
// runs, and from the board's codec model while it runs). A reader keeps no shared state, so
// separate readers may also be used from separate threads. Every failure is reported as a
// std::runtime_error whose message is one line that starts with the file's path.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "korva_sim/audio/input_audio.h"
#include "korva_sim/core/codes.h"
#include "korva_sim/core/time.h"

namespace korva_sim {

// Reads any file libsndfile can read, a chunk at a time as the caller consumes it, so that the
// memory it takes depends neither on the file's length nor on what its header claims. The
// first channel becomes left, the second right (zeros for a mono file); further channels are
// ignored. Integer files reach the codec with their exact codes, widened or narrowed to 24
// bits: 8-bit codes << 16, 16-bit << 8, 24-bit as they are, 32-bit >> 8 (rounding toward
// negative infinity); integer-coded compressed formats (FLAC, ALAC, ADPCM, ...) follow the
// same rule at their decoded width. Float-domain files (float, double, Vorbis, Opus, MPEG) go
// through code_of_float. A file at another sample rate is converted in chunks with libsoxr
// (its high quality, on single-precision data) and then goes through code_of_float; note()
// then says so. With Channels::left_only, the right channel of such a file is not converted
// and reads as zeros (the firmware never reads the right input, so only outputs that show the
// input itself need it); the right channel of a file at kSampleRateHz is read either way.
// The first chunk is read at once, so that a file without frames fails in the constructor.
// Every failure, also a read error in read(), is a std::runtime_error.
class InputReader {
  public:
    // Which channels a file at another sample rate is converted in.
    enum class Channels { left_only, both };

    InputReader(const std::string& path, Channels channels);
    ~InputReader();
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;

    // Fills `interleaved` (left, right, left, ...; an even count) with the next frames and
    // returns how many it filled: fewer than asked only at the end of the input.
    std::size_t read(std::span<std::int32_t> interleaved);
    // Starts the input again from its first frame, on the descriptor already open (never by
    // its path, which may be gone or name another file by now), as a new reader would read
    // it. False, and the reader left as it was, if it cannot: a pipe or a FIFO, or a format
    // libsndfile cannot seek in.
    bool rewind();
    // Whether rewind() may work: the input is a file, not a pipe or a FIFO.
    bool can_rewind() const;
    // The frames at kSampleRateHz the file's header announces, if it does: only a claim, for
    // progress displays.
    std::optional<std::uint64_t> announced_frames() const;
    const std::string& note() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The whole of an input file in memory, both channels (see InputReader).
InputAudio read_input_file(const std::string& path);

}  // namespace korva_sim
