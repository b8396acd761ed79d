// effect_params: the parameter snapshot every effect takes first, and the exact scaling of a
// parameter 0 .. 4095 to a fraction of full scale.
//
// Contexts: main loop only, from within an effect call.
#pragma once

#include <bit>
#include <cstdint>

#include "korva_shared.h"

// 1 / 4096, the scaling of a parameter 0 .. 4095: a power of two, so every scaled value is
// exact and the scaling commutes with the other factor of a parameter.
constexpr float PARAM_SCALE = std::bit_cast<float>(0x39800000u);
static_assert(PARAM_SCALE == 1.0f / 4096.0f);

struct effect_params {
    int16_t volume1;
    int16_t volume2;
    int16_t volume3;
};

// All three values, in order, also those the effect has no use for and also for an empty
// block.
inline effect_params effect_snapshot(void) {
    effect_params v;
    v.volume1 = static_cast<int16_t>(g_ad_val[0]);
    v.volume2 = static_cast<int16_t>(g_ad_val[1]);
    v.volume3 = static_cast<int16_t>(g_ad_val[2]);
    return v;
}

// A parameter as a fraction of full scale, 0 .. 0.999755859375, exact.
inline float effect_scale(int16_t volume) {
    return static_cast<float>(volume) * PARAM_SCALE;
}
