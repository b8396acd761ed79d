// tremolo: mode 5, the input times a gain that swings around 1.0 at a low frequency.
#include "effect_oscillator.h"
#include "effect_params.h"
#include "korva_shared.h"
#include "sound_effect.h"

// The oscillator frequency at full parameter, in Hz.
constexpr float TREMOLO_RATE_MAX_HZ = 10.0f;

// Oscillator phase, 0 at power-up; moves only while tremolo runs.
static float tremolo_x;

void tremolo_reset_phase(void) {
    tremolo_x = 0.0f;
}

void tremolo(int offset, int data_handling_size) {
    const effect_params v = effect_snapshot();
    const float depth = effect_scale(v.volume1);
    const float rate = effect_scale(v.volume2) * TREMOLO_RATE_MAX_HZ;
    if (data_handling_size <= 0) {
        return;
    }
    const float delta = effect_phase_step(rate);
    for (int n = 0; n < data_handling_size; n++) {
        const float a = effect_oscillate(&tremolo_x, 1.0f, depth, delta);
        g_pcm1[offset + n].ch0 = g_pcm0[offset + n].ch0 * a;
    }
}
