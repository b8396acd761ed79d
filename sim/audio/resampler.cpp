// Streaming sample-rate conversion with libsoxr.
#include "resampler.h"

#include <algorithm>
#include <cmath>

#include "audio_error.h"
#include "korva_sim/core/codes.h"
#include "korva_sim/core/text.h"
#include "korva_sim/core/time.h"

namespace korva_sim {

namespace {

// Widest rate ratio the converter is asked for; beyond it a file is refused.
constexpr double kMaxRateRatio = 256.0;

}  // namespace

// NaN is tested first because std::clamp's comparisons with it are false and would pass it on
// unchanged.
float converter_sample(double x) {
    if (std::isnan(x)) {
        return 0.0f;
    }
    return static_cast<float>(std::clamp(x, -4.0, 4.0));
}

Resampler::Resampler(const std::string& path, int from_hz, int channels)
    : path_(path), from_hz_(from_hz), channels_(channels) {
    const double ratio = static_cast<double>(kSampleRateHz) / from_hz;
    // At 48000 Hz output this admits input rates from 188 Hz (187.5 would be exactly 256) to
    // 12288000 Hz.
    if (ratio > kMaxRateRatio || ratio < 1.0 / kMaxRateRatio) {
        fail_with("the rate ratio is outside the converter's range of 1/256 to 256");
    }
    // Output per call: at most one input chunk's worth.
    out_.resize(kReadChunkFrames * static_cast<std::size_t>(channels));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_ = soxr_create(from_hz, kSampleRateHz, static_cast<unsigned>(channels), &err, &io,
                        &quality, &runtime);
    if (soxr_ == nullptr || err != nullptr) {
        fail_with(err != nullptr ? err : "cannot create the converter");
    }
}

Resampler::~Resampler() {
    soxr_delete(soxr_);
}

std::size_t Resampler::input_chunk() const {
    const double ratio = static_cast<double>(kSampleRateHz) / from_hz_;
    // Rounding the ratio up leaves some room in the output: 44100 Hz gives 1.09, hence 2 and half
    // a chunk, while 96000 Hz gives 0.5, hence 1 and a whole chunk. The minimum of 1 keeps a read
    // from asking for no frames.
    return std::max<std::size_t>(
        1, static_cast<std::size_t>(static_cast<double>(kReadChunkFrames) / std::ceil(ratio)));
}

// Calls soxr until it has nothing more to give, since one call may take part of the input or fill
// out_ completely. After the flush with nullptr the converter is at its end; InputReader::rewind()
// builds a new one rather than feeding it again.
void Resampler::process(const float* in, std::size_t frames, std::vector<std::int32_t>& codes) {
    const std::size_t capacity = out_.size() / static_cast<std::size_t>(channels_);
    for (;;) {
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t err = soxr_process(soxr_, in, in != nullptr ? frames : 0, &used,
                                              out_.data(), capacity, &made);
        if (err != nullptr) {
            fail_with(err);
        }
        append_codes(made, codes);
        if (in != nullptr) {
            in += used * static_cast<std::size_t>(channels_);
            frames -= used;
            // A full output buffer may mean that more is waiting, so the loop ends only when the
            // input is used up and the last call left room.
            if (frames == 0 && made < capacity) {
                return;
            }
        } else if (made == 0) {
            return;
        }
    }
}

// The source advances by channels_ and the target by 2, so mono 5, 6 becomes 5, 0, 6, 0.
void Resampler::append_codes(std::size_t made, std::vector<std::int32_t>& codes) const {
    const std::size_t size = codes.size();
    codes.resize(size + 2 * made);
    std::int32_t* to = codes.data() + size;
    const float* from = out_.data();
    for (std::size_t k = 0; k < made; ++k, to += 2, from += channels_) {
        to[0] = code_of_float(from[0]);
        to[1] = channels_ == 2 ? code_of_float(from[1]) : 0;
    }
}

std::string Resampler::note() const {
    return "converted from " + std::to_string(from_hz_) + " Hz to " +
           std::to_string(kSampleRateHz) + " Hz";
}

void Resampler::fail_with(const std::string& reason) const {
    fail(path_, "cannot convert from " + std::to_string(from_hz_) + " Hz to " +
                    std::to_string(kSampleRateHz) + " Hz: " + one_line(reason));
}

}  // namespace korva_sim
