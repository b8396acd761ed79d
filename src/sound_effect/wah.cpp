// wah: mode 4, a band-pass resonator with Q 2 whose centre frequency a low-frequency
// oscillator sweeps around 1000 Hz; the coefficients are designed anew for every sample.
#include "effect_common.h"
#include "korva.h"
#include "sound_effect.h"

// Oscillator phase, 0 at power-up; moves only while wah runs.
static float wah_x;

void wah_reset_phase(void) {
    wah_x = 0.0f;
}

void wah(int offset, int data_handling_size) {
    constexpr float CENTRE_HZ = 1000.0f;
    constexpr float Q = 2.0f;
    const effect_params v = effect_snapshot();
    const float depth = effect_scale(v.volume1) * 800.0f;
    const float rate = effect_scale(v.volume2) * 2.0f;
    const float delta = effect_phase_step(rate);
    const int size = effect_filter_size(data_handling_size);

    // Filter input and output, each with the two samples before the block in front.
    float s0[EFFECT_FILTER_LENGTH];
    float s1[EFFECT_FILTER_LENGTH];
    effect_filter_load(offset, size, s0, s1);
    if (size <= 0) {
        return;
    }
    float a[3];
    float b[3];
    for (int n = EFFECT_FILTER_HISTORY; n < size + EFFECT_FILTER_HISTORY; n++) {
        const float fc = effect_oscillate(&wah_x, CENTRE_HZ, depth, delta);
        IIR_resonator(fc / SAMPLE_RATE_HZ, Q, a, b);
        effect_filter_step(s0, s1, n, a, b);
    }
    effect_filter_store(offset, size, s1);
}
