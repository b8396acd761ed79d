// effect_oscillator: the low-frequency sine oscillator of the modulated effects (tremolo,
// vibrart, chorus, flanger, wah). The phase belongs to the effect: each keeps its own in its
// file and hands it to every step.
//
// Contexts: main loop only, from within an effect call.
#pragma once

#include <cmath>

#include "effect_constants.h"

// The oscillator's phase increment per sample for a rate in Hz.
inline float effect_phase_step(float rate) {
    return rate / SAMPLE_RATE_HZ;
}

// One oscillator step: the modulated value centre + depth * sin(2 pi x) at the phase x as it
// stands, then the phase advanced by delta and folded back into 0 .. 1.
inline float effect_oscillate(float* x, float centre, float depth, float delta) {
    float value = depth * sinf(*x * TWO_PI) + centre;
    *x = *x + delta;
    if (*x >= 1.0f) {
        *x = *x - 1.0f;
    }
    return value;
}
