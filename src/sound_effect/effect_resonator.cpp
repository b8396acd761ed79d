// effect_resonator: the resonator design routine, run by wah for every sample (radio_voice
// holds its one fixed design as constants).
#include "effect_resonator.h"

#include <bit>
#include <cmath>

#include "effect_constants.h"

// 4 pi^2 and 8 pi^2 as the float pi times 4 (or 8) and then times pi again, each product
// rounded; one unit above the floats nearest to the true values.
constexpr float FOUR_PI_SQUARED = std::bit_cast<float>(0x421DE9E7u);
static_assert(FOUR_PI_SQUARED == (4.0f * PI) * PI);
constexpr float EIGHT_PI_SQUARED = std::bit_cast<float>(0x429DE9E7u);
static_assert(EIGHT_PI_SQUARED == (8.0f * PI) * PI);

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
