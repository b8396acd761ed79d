// delay: mode 1, the dry input plus one echo of the input d samples back.
#include "effect_constants.h"
#include "effect_history.h"
#include "effect_params.h"
#include "korva_shared.h"
#include "sound_effect.h"

// The delay length runs up to one second of samples at full parameter.
void delay(int offset, int data_handling_size) {
    const effect_params v = effect_snapshot();
    const int d = static_cast<int>(static_cast<float>(v.volume1) * SAMPLE_RATE_HZ * PARAM_SCALE);
    const float a = effect_scale(v.volume2);
    for (int n = 0; n < data_handling_size; n++) {
        const int m = effect_history_position(offset, n, d);
        g_pcm1[offset + n].ch0 = g_pcm0[offset + n].ch0 + a * g_pcm0[m].ch0;
    }
}
