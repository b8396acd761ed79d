// vibrart: mode 6, a vibrato: the input read back through a delay swept around 2 ms, without
// the dry signal. The interpolation runs in double precision.
#include "effect_constants.h"
#include "effect_oscillator.h"
#include "effect_params.h"
#include "effect_swept_read.h"
#include "korva_shared.h"
#include "sound_effect.h"

// The oscillator frequency at full parameter, in Hz.
constexpr float VIBRART_RATE_MAX_HZ = 10.0f;

// Oscillator phase, 0 at power-up; moves only while vibrart runs.
static float vibrart_x;

void vibrart_reset_phase(void) {
    vibrart_x = 0.0f;
}

void vibrart(int offset, int data_handling_size) {
    const effect_params v = effect_snapshot();
    const float depth = static_cast<float>(v.volume1) * TWO_MS_SAMPLES * PARAM_SCALE;
    const float rate = effect_scale(v.volume2) * VIBRART_RATE_MAX_HZ;
    const float delta = effect_phase_step(rate);
    for (int n = 0; n < data_handling_size; n++) {
        const int i = offset + n;
        const float tau = effect_oscillate(&vibrart_x, TWO_MS_SAMPLES, depth, delta);
        g_pcm1[i].ch0 = effect_read_swept_double(g_pcm0, i, tau);
    }
}
