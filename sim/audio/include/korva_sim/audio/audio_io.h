// Audio files of the simulator: reading the input that is fed to the board's codec, writing
// what the firmware sent back to it, and the built-in demo input.
//
// Host code of the korva_sim program, called from its main thread only (before the board
// runs, and from the board's codec model while it runs). Nothing here keeps shared state, so
// separate objects may also be used from separate threads. Every failure is reported as a
// std::runtime_error whose message is one line that starts with the file's path.
//
// Codes: the codec carries 24-bit two's-complement samples, held here as int32_t values in
// -8388608 .. 8388607 (kCodeMin .. kCodeMax). Full scale 1.0 of a float file is 2^23.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korva_sim {

inline constexpr int kSampleRateHz = 48000;
inline constexpr std::int32_t kCodeMin = -8388608;
inline constexpr std::int32_t kCodeMax = 8388607;

// The time `frames` frames take at kSampleRateHz, in nanoseconds (rounded down; whole seconds
// and the rest apart, so that no product overflows).
constexpr std::int64_t frames_ns(std::uint64_t frames) {
    constexpr std::uint64_t kRate = kSampleRateHz;
    constexpr std::uint64_t kNsPerS = 1'000'000'000;
    return static_cast<std::int64_t>(frames / kRate * kNsPerS + frames % kRate * kNsPerS / kRate);
}

// The 24-bit code held in bits 23 .. 0 of a codec word, sign-extended; bits 31 .. 24 of the
// word are ignored.
constexpr std::int32_t code_of_word(std::int32_t word) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(word) << 8) >> 8;
}

// A float-domain sample as a code: scaled by 2^23, rounded to nearest (halves away from
// zero), saturated to kCodeMin .. kCodeMax; NaN gives 0.
std::int32_t code_of_float(double x);
// The same for a single-precision sample, equal to code_of_float(double(x)) and without
// branches on the rounding, for the per-sample paths that carry floats.
std::int32_t code_of_float(float x);

// Input for the codec: one code per frame and channel, at kSampleRateHz, both channels of
// equal length (at least one frame).
struct InputAudio {
    std::vector<std::int32_t> left;
    std::vector<std::int32_t> right;
    // Empty, or a one-line remark for the user such as "converted from 44100 Hz to 48000 Hz".
    std::string note;
};

// Reads any file libsndfile can read, a chunk at a time as the caller consumes it, so that the
// memory it takes depends neither on the file's length nor on what its header claims. The
// first channel becomes left, the second right (zeros for a mono file); further channels are
// ignored. Integer files reach the codec with their exact codes, widened or narrowed to 24
// bits: 8-bit codes << 16, 16-bit << 8, 24-bit as they are, 32-bit >> 8 (rounding toward
// negative infinity); integer-coded compressed formats (FLAC, ALAC, ADPCM, ...) follow the
// same rule at their decoded width. Float-domain files (float, double, Vorbis, Opus, MPEG) go
// through code_of_float. A file at another sample rate is converted in chunks with libsoxr
// (its high quality, on single-precision data) and then goes through code_of_float; note()
// then says so. Without `right` asked for, the right channel of such a file is not converted
// and reads as zeros (the firmware never reads the right input, so only outputs that show the
// input itself need it); the right channel of a file at kSampleRateHz is read either way.
// The first chunk is read at once, so that a file without frames fails in the constructor.
// Every failure, also a read error in read(), is a std::runtime_error.
class InputReader {
  public:
    InputReader(const std::string& path, bool right);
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

inline constexpr std::uint64_t kUnboundedFrames = UINT64_MAX;

// Sample rate and channels of a file written by WavWriter; its samples are 24-bit codes.
struct WavSettings {
    int sample_rate = kSampleRateHz;
    int channels = 2;
    // At most this many frames will be written (kUnboundedFrames: not known).
    std::uint64_t max_frames = kUnboundedFrames;
};

// Whether a WAV file of settings.max_frames frames could pass 4 GiB, where the 32-bit sizes
// of a plain WAV file wrap. Such a file is written as RF64, which libsndfile still turns into
// a RIFF file (with a JUNK chunk kept for the 64-bit sizes) if it stays small after all; a
// file that cannot get there is the plain 44-byte-header WAV file.
bool wav_needs_rf64(const WavSettings& settings);

// Writes a WAV file (RF64 once it passes 4 GiB) that appears at `path` only once it is
// complete, through an OutputFile (output_file.h): commit() finishes it and moves it into
// place. A writer destroyed without a successful commit() leaves `path` as it was. Throws
// std::runtime_error naming `path` if the file cannot be created, written, finished or moved
// into place; the temporary file is then gone and the writer can only be destroyed.
class WavWriter {
  public:
    WavWriter(std::string path, WavSettings settings);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Interleaved frames of 24-bit codes; a code out of range is std::invalid_argument.
    void write_codes(std::span<const std::int32_t> interleaved);
    // Interleaved frames of left-justified codes: the code in bits 31 .. 8 of each value,
    // bits 7 .. 0 zero.
    void write_justified(std::span<const int> interleaved);
    void commit();

    const std::string& path() const { return path_; }

  private:
    struct File;
    File& open_file();
    // Removes the temporary file at once (a failed writer never commits) and throws.
    [[noreturn]] void discard(const std::string& problem);

    std::string path_;
    WavSettings settings_;
    std::unique_ptr<File> file_;
};

// The codec's recorded output: a 48000 Hz, 2-channel, 24-bit WAV holding exactly the 24-bit
// codes of the words the firmware sent. Frames are given in spans as they are produced and
// written out in blocks.
class OutputWriter {
  public:
    explicit OutputWriter(std::string path, std::uint64_t max_frames = kUnboundedFrames);

    // Interleaved words: left, right, left, right, ...; an odd count is std::invalid_argument.
    void write_frames(std::span<const std::int32_t> interleaved_words);
    // Writes what is buffered and moves the finished file into place.
    void commit();

    std::uint64_t frames() const { return frames_; }

  private:
    void flush();

    WavWriter wav_;
    std::vector<int> buffer_;  // left-justified codes, interleaved; `buffered_` of them in use
    std::size_t buffered_ = 0;
    std::uint64_t frames_ = 0;
};

// Writes a 24-bit WAV of codes in one go: mono when `right` is empty, else stereo (both of
// equal length).
void write_wav_codes(const std::string& path, std::span<const std::int32_t> left,
                     std::span<const std::int32_t> right = {}, int sample_rate = kSampleRateHz);

// The built-in demo input (docs/demo_signal.md): 8 s at 48000 Hz on the left channel, the
// right channel silent. Bit-for-bit the same on every IEEE-754 machine.
InputAudio demo_input();

}  // namespace korva_sim
