// distortion: mode 3, the input amplified, clipped hard at +-1.0 and scaled to the output
// level.
#include "effect_params.h"
#include "korva_shared.h"
#include "sound_effect.h"

// The input gain at full parameter.
constexpr float DISTORTION_GAIN_MAX = 100.0f;

void distortion(int offset, int data_handling_size) {
    const effect_params v = effect_snapshot();
    const float gain = effect_scale(v.volume1) * DISTORTION_GAIN_MAX;
    const float level = effect_scale(v.volume2);
    for (int n = 0; n < data_handling_size; n++) {
        const float s = g_pcm0[offset + n].ch0 * gain;
        float out;
        if (s > 1.0f) {
            out = level;
        } else if (s < -1.0f) {
            out = -level;
        } else {
            out = level * s;
        }
        g_pcm1[offset + n].ch0 = out;
    }
}
