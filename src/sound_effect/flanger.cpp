// flanger: mode 8, the dry input plus 0.7 times the output read back through a delay swept
// around 3 ms, so the delayed signal recirculates.
#include "effect_common.h"
#include "korva_shared.h"
#include "sound_effect.h"

// The base delay in samples: 3 ms. The sweep amplitude at full parameter is 2 ms.
constexpr float FLANGER_BASE_DELAY_SAMPLES = 144.0f;

// Oscillator phase, 0 at power-up; moves only while flanger runs.
static float flanger_x;

void flanger_reset_phase(void) {
    flanger_x = 0.0f;
}

void flanger(int offset, int data_handling_size) {
    const effect_params v = effect_snapshot();
    const float depth = static_cast<float>(v.volume1) * TWO_MS_SAMPLES * PARAM_SCALE;
    const float rate = effect_scale(v.volume2);
    const float delta = effect_phase_step(rate);
    for (int n = 0; n < data_handling_size; n++) {
        const int i = offset + n;
        const float s = g_pcm0[i].ch0;
        const float tau = effect_oscillate(&flanger_x, FLANGER_BASE_DELAY_SAMPLES, depth, delta);
        const effect_read_position r = effect_fractional_position(i, tau);
        // The delay can be shorter than the block: these may be samples stored earlier in
        // this very call, so each sample is stored before the next is computed.
        const float s0 = g_pcm1[r.m0].ch0;
        const float s1 = g_pcm1[r.m1].ch0;
        g_pcm1[i].ch0 = s + effect_interpolate(s0, s1, r.p) * FLANGER_FEEDBACK;
    }
}
