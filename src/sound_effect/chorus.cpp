// chorus: mode 7, the dry input plus the input read back through a delay swept around 25 ms.
#include "effect_oscillator.h"
#include "effect_params.h"
#include "effect_swept_read.h"
#include "korva_shared.h"
#include "sound_effect.h"

// The base delay and the sweep amplitude at full parameter, in samples: both 25 ms.
constexpr float CHORUS_BASE_DELAY_SAMPLES = 1200.0f;
constexpr float CHORUS_DEPTH_MAX_SAMPLES = 1200.0f;

// Oscillator phase, 0 at power-up; moves only while chorus runs.
static float chorus_x;

void chorus_reset_phase(void) {
    chorus_x = 0.0f;
}

void chorus(int offset, int data_handling_size) {
    const effect_params v = effect_snapshot();
    const float depth = static_cast<float>(v.volume1) * CHORUS_DEPTH_MAX_SAMPLES * PARAM_SCALE;
    const float rate = effect_scale(v.volume2);
    const float delta = effect_phase_step(rate);
    for (int n = 0; n < data_handling_size; n++) {
        const int i = offset + n;
        const float s = g_pcm0[i].ch0;
        const float tau = effect_oscillate(&chorus_x, CHORUS_BASE_DELAY_SAMPLES, depth, delta);
        g_pcm1[i].ch0 = s + effect_read_swept(g_pcm0, i, tau);
    }
}
