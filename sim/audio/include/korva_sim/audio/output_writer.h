// The codec's recorded output file.
//
// Host code of the korva_sim program; a writer is used by one thread at a time. Every
// failure is a std::runtime_error whose message is one line that starts with the file's path.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "korva_sim/audio/wav_writer.h"

namespace korva_sim {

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

}  // namespace korva_sim
