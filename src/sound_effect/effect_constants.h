// effect_constants: the constants several effects compute with, each pinned by its bit
// pattern: the sample rate, pi and 2 pi, and 2 ms of samples. A constant only one effect uses
// is in that effect's own file.
//
// Contexts: constants only, usable anywhere.
#pragma once

#include <bit>

constexpr float SAMPLE_RATE_HZ = 48000.0f;

constexpr float PI = std::bit_cast<float>(0x40490FDBu);
static_assert(PI == 3.14159265358979323846f);
constexpr float TWO_PI = std::bit_cast<float>(0x40C90FDBu);
static_assert(TWO_PI == 2.0f * PI);

// 2 ms of samples, 0.002 * 48000 in single precision: one unit above 96. Vibrart's base delay
// and the sweep of vibrart and flanger at full parameter.
constexpr float TWO_MS_SAMPLES = std::bit_cast<float>(0x42C00001u);
static_assert(TWO_MS_SAMPLES == 0.002f * SAMPLE_RATE_HZ && TWO_MS_SAMPLES > 96.0f);
