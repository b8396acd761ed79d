// radio_voice: mode 9, a fixed narrow band-pass resonator at 1000 Hz with Q 10. It takes no
// parameters.
#include <bit>

#include "effect_filter.h"
#include "effect_params.h"
#include "sound_effect.h"

// IIR_resonator(1000 / 48000, 10) with a correctly rounded tangent, held as constants.
constexpr float RADIO_VOICE_A[3] = {1.0f, std::bit_cast<float>(0xBFFC2A08u),
                                    std::bit_cast<float>(0x3F7CAE21u)};
constexpr float RADIO_VOICE_B[3] = {std::bit_cast<float>(0x3BD477ADu), 0.0f,
                                    std::bit_cast<float>(0xBBD477ADu)};
static_assert(RADIO_VOICE_B[2] == -RADIO_VOICE_B[0]);

void radio_voice(int offset, int data_handling_size) {
    // The snapshot is taken like in every effect; no parameter plays a part here.
    [[maybe_unused]] const effect_params v = effect_snapshot();
    effect_filter_in_pieces(offset, data_handling_size, [](const float* s0, float* s1, int size) {
        for (int n = EFFECT_FILTER_HISTORY; n < size + EFFECT_FILTER_HISTORY; n++) {
            effect_filter_step(s0, s1, n, RADIO_VOICE_A, RADIO_VOICE_B);
        }
    });
}
