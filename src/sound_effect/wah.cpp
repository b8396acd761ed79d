// wah: mode 4, a band-pass resonator with Q 2 whose centre frequency a low-frequency
// oscillator sweeps around 1000 Hz; the coefficients are designed anew for every sample.
#include "effect_constants.h"
#include "effect_filter.h"
#include "effect_oscillator.h"
#include "effect_params.h"
#include "effect_resonator.h"
#include "sound_effect.h"

constexpr float WAH_CENTRE_HZ = 1000.0f;
constexpr float WAH_Q = 2.0f;
// The sweep of the centre frequency at full parameter, in Hz either side of the centre.
constexpr float WAH_SWEEP_MAX_HZ = 800.0f;
// The oscillator frequency at full parameter, in Hz.
constexpr float WAH_RATE_MAX_HZ = 2.0f;

// Oscillator phase, 0 at power-up; moves only while wah runs.
static float wah_x;

void wah_reset_phase(void) {
    wah_x = 0.0f;
}

void wah(int offset, int data_handling_size) {
    const effect_params v = effect_snapshot();
    const float depth = effect_scale(v.volume1) * WAH_SWEEP_MAX_HZ;
    const float rate = effect_scale(v.volume2) * WAH_RATE_MAX_HZ;
    const float delta = effect_phase_step(rate);
    effect_filter_in_pieces(
        offset, data_handling_size, [depth, delta](const float* s0, float* s1, int size) {
            float a[3];
            float b[3];
            for (int n = EFFECT_FILTER_HISTORY; n < size + EFFECT_FILTER_HISTORY; n++) {
                const float fc = effect_oscillate(&wah_x, WAH_CENTRE_HZ, depth, delta);
                IIR_resonator(fc / SAMPLE_RATE_HZ, WAH_Q, a, b);
                effect_filter_step(s0, s1, n, a, b);
            }
        });
}
