// The ten operation modes as the console names them, for the host programs' pages.
//
// Contexts: any; constant data.
#pragma once

#include <array>

namespace korva_sim {

inline constexpr std::array<const char*, 10> kModeNames = {
    "Thru",    "Delay",   "Reverb", "Distortion", "Wah",
    "Tremolo", "Vibrart", "Chorus", "Flanger",    "Radio_voice"};

}  // namespace korva_sim
