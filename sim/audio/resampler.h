// Streaming sample-rate conversion of one or two channels to kSampleRateHz with libsoxr (its
// high quality, on single-precision data), for the input reader.
//
// Contexts: host code of the audio library; one thread at a time per converter. Every failure
// is a std::runtime_error naming the file.
#pragma once

#include <soxr.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korva_sim {

// Float-domain sample fed to the rate converter: NaN becomes silence, and values far beyond
// full scale (which saturate anyway) are limited so that they cannot overflow the filter.
float converter_sample(double x);

class Resampler {
  public:
    Resampler(const std::string& path, int from_hz, int channels);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Input frames per chunk that keep one chunk's output within the output buffer.
    std::size_t input_chunk() const;

    // Converts `frames` interleaved frames (nullptr: the end of the input, which flushes the
    // converter) and appends the results as codes, two per frame (right 0 when one channel
    // is converted).
    void process(const float* in, std::size_t frames, std::vector<std::int32_t>& codes);

    // "converted from F Hz to 48000 Hz"
    std::string note() const;

  private:
    // Appends `made` converted frames of out_ to `codes`.
    void append_codes(std::size_t made, std::vector<std::int32_t>& codes) const;
    [[noreturn]] void fail_with(const std::string& reason) const;

    std::string path_;
    int from_hz_;
    int channels_;
    std::vector<float> out_;
    soxr_t soxr_ = nullptr;
};

}  // namespace korva_sim
