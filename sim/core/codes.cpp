// Float-domain samples as the codec's 24-bit codes, apart from the file readers so that every
// build of the board that converts samples (also the WebAssembly module, which has no audio
// library) compiles the one definition.
//
// Contexts: any; no state.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "korva_sim/core/codes.h"

namespace korva_sim {

std::int32_t code_of_float(double x) {
    if (std::isnan(x)) {
        return 0;
    }
    const double s = x * kCodeFullScale;
    if (s >= static_cast<double>(kCodeMax)) {
        return kCodeMax;
    }
    if (s <= static_cast<double>(kCodeMin)) {
        return kCodeMin;
    }
    // Rounded to nearest, halves away from zero (std::round, without a library call): the
    // integer part and the fraction are exact at this size.
    auto code = static_cast<std::int32_t>(s);
    const double fraction = s - code;
    code += fraction >= 0.5 ? 1 : (fraction <= -0.5 ? -1 : 0);
    return code;
}

std::int32_t code_of_float(float x) {
    if (std::isnan(x)) {
        return 0;
    }
    // x x 2^23 has at most 24 significant bits, so adding a half (with its sign) is exact and
    // truncation then rounds halves away from zero.
    const double s = std::clamp(static_cast<double>(x) * kCodeFullScale,
                                static_cast<double>(kCodeMin), static_cast<double>(kCodeMax));
    return static_cast<std::int32_t>(s + std::copysign(0.5, s));
}

}  // namespace korva_sim
