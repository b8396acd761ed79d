// The codec's samples: 24-bit two's-complement codes, held as int32_t values in
// kCodeMin .. kCodeMax, in the low 24 bits of a codec word; full scale 1.0 of a float-domain
// sample is 2^23 (kCodeFullScale). And how many frames an input is read in at a time.
//
// Contexts: any; constants and pure functions, no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korva/codec_word.h"

namespace korva_sim {

inline constexpr std::int32_t kCodeMin = -8388608;
inline constexpr std::int32_t kCodeMax = 8388607;
// 2^23: the code of a float-domain sample of 1.0 (before saturation to kCodeMax).
inline constexpr double kCodeFullScale = 8388608.0;
inline constexpr float kCodeFullScaleF = 8388608.0f;

// Frames an input (a file, a pipe, the codec's buffered input) is read in at a time.
inline constexpr std::size_t kReadChunkFrames = 8192;

// The 24-bit code held in bits 23 .. 0 of a codec word, sign-extended (korva/codec_word.h).
using korva::code_of_word;

// A float-domain sample as a code: scaled by 2^23, rounded to nearest (halves away from
// zero), saturated to kCodeMin .. kCodeMax; NaN gives 0.
std::int32_t code_of_float(double x);
// The same for a single-precision sample, equal to code_of_float(double(x)) and without
// branches on the rounding, for the per-sample paths that carry floats.
std::int32_t code_of_float(float x);

}  // namespace korva_sim
