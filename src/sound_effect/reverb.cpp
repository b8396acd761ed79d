// reverb: mode 2, the dry input plus ten echoes of the input, d samples apart, tap i with the
// gain a to the power i. The echoes come from the input ring only, never from the output.
#include <array>

#include "effect_history.h"
#include "effect_params.h"
#include "korva_shared.h"
#include "sound_effect.h"

constexpr int REVERB_TAPS = 10;
// The tap spacing at full parameter, in samples: 0.1 s.
constexpr float REVERB_SPACING_MAX_SAMPLES = 4800.0f;

void reverb(int offset, int data_handling_size) {
    const effect_params v = effect_snapshot();
    const int d =
        static_cast<int>(static_cast<float>(v.volume1) * REVERB_SPACING_MAX_SAMPLES * PARAM_SCALE);
    const float a = effect_scale(v.volume2);
    // Indexed by the tap number 1 .. 10; slot 0 is unused.
    std::array<float, REVERB_TAPS + 1> pow_ar{};
    pow_ar[1] = a;
    for (int i = 2; i <= REVERB_TAPS; i++) {
        pow_ar[i] = a * pow_ar[i - 1];
    }
    for (int n = 0; n < data_handling_size; n++) {
        float s = g_pcm0[offset + n].ch0;
        for (int i = 1; i <= REVERB_TAPS; i++) {
            const int m = effect_history_position(offset, n, i * d);
            s = s + pow_ar[i] * g_pcm0[m].ch0;
        }
        g_pcm1[offset + n].ch0 = s;
    }
}
