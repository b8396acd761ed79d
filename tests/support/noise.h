// Test support: the one pseudo-random test signal of the tests, the same for the same seed
// on every machine (a 32-bit linear congruential generator, not <random>, whose distributions
// may differ between standard libraries). Codes are 24-bit, evenly over the whole code range
// -2^23 .. 2^23 - 1; samples are those codes as floats in -1 .. 1 (code / 2^23), so that every
// one is exactly a code.
//
// Contexts: host test code only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korva_test {

class Noise {
  public:
    explicit Noise(std::uint32_t seed) : state_(seed) {}

    // The next code, shifted right by `shift` (1: half the range, 2: a quarter, -12 dBFS).
    std::int32_t code(int shift = 0) {
        state_ = state_ * 1664525u + 1013904223u;
        return (static_cast<std::int32_t>(state_) >> 8) >> shift;
    }
    // The next sample in -1 .. 1 at 24-bit resolution.
    float sample() { return static_cast<float>(code()) * 0x1p-23f; }

  private:
    std::uint32_t state_;
};

// `count` codes of the noise of `seed`, shifted right by `shift`.
inline std::vector<std::int32_t> noise_codes(std::size_t count, std::uint32_t seed, int shift = 0) {
    Noise noise(seed);
    std::vector<std::int32_t> codes(count);
    for (std::int32_t& c : codes) {
        c = noise.code(shift);
    }
    return codes;
}

// `count` samples of the noise of `seed`.
inline std::vector<float> noise_samples(std::size_t count, std::uint32_t seed) {
    Noise noise(seed);
    std::vector<float> samples(count);
    for (float& s : samples) {
        s = noise.sample();
    }
    return samples;
}

}  // namespace korva_test
