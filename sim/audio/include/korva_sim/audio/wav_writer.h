// Writing WAV files of 24-bit codes that appear at their path only once complete.
//
// Host code of the korva_sim program; a writer is used by one thread at a time. Every
// failure is a std::runtime_error whose message is one line that starts with the file's path.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "korva_sim/core/time.h"

namespace korva_sim {

// A code (or a codec word, whose bits 23 .. 0 are the code) as libsndfile's 32-bit integers
// take it: shifted to the top, bits 7 .. 0 zero.
constexpr int justified_code(std::int32_t code) {
    return static_cast<int>(static_cast<std::uint32_t>(code) << 8);
}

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
// complete, through an OutputFile (korva_sim/files/output_file.h): commit() finishes it and moves
// it into place. A writer destroyed without a successful commit() leaves `path` as it was. Throws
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

// Writes a 24-bit WAV of codes in one go: mono when `right` is empty, else stereo (both of
// equal length).
void write_wav_codes(const std::string& path, std::span<const std::int32_t> left,
                     std::span<const std::int32_t> right = {}, int sample_rate = kSampleRateHz);

}  // namespace korva_sim
