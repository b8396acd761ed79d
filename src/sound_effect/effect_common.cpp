// effect_common: the resonator design routine shared by wah and radio_voice, and the reset of
// the oscillator phases for the host tests.
#include "effect_common.h"

void IIR_resonator(float fc, float Q, float a[3], float b[3]) {
    // The centre frequency pre-warped for the bilinear transform.
    float F = tanf(fc * PI) / TWO_PI;
    float A = (F * TWO_PI) / Q;
    float B = (F * FOUR_PI_SQUARED) * F;
    float D = (A + 1.0f) + B;
    a[0] = 1.0f;
    a[1] = ((F * EIGHT_PI_SQUARED) * F - 2.0f) / D;
    a[2] = ((1.0f - A) + B) / D;
    b[0] = A / D;
    b[1] = 0.0f;
    b[2] = ((F * -TWO_PI) / Q) / D;
}

void sound_effect_reset_phases(void) {
    tremolo_reset_phase();
    vibrart_reset_phase();
    chorus_reset_phase();
    flanger_reset_phase();
    wah_reset_phase();
}
