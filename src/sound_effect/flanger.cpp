// flanger: mode 8, the dry input plus 0.7 times the output read back through a delay swept
// around 3 ms, so the delayed signal recirculates.
#include <bit>

#include "effect_constants.h"
#include "effect_oscillator.h"
#include "effect_params.h"
#include "effect_swept_read.h"
#include "korva_shared.h"
#include "sound_effect.h"

// The base delay in samples: 3 ms. The sweep amplitude at full parameter is 2 ms.
constexpr float FLANGER_BASE_DELAY_SAMPLES = 144.0f;

// The recirculation gain.
constexpr float FLANGER_FEEDBACK = std::bit_cast<float>(0x3F333333u);
static_assert(FLANGER_FEEDBACK == 0.7f);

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
        // The delay can be shorter than the block: the read may take samples stored earlier
        // in this very call, so each sample is stored before the next is computed.
        g_pcm1[i].ch0 = s + effect_read_swept(g_pcm1, i, tau) * FLANGER_FEEDBACK;
    }
}
