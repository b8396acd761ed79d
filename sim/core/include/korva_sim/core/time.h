// Simulated time: nanoseconds since the board powered up, the codec's sample rate that frames
// count in, and the one text of a time.
//
// Contexts: any; constants and pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "korva/sim_time.h"

namespace korva_sim {

using korva::kNsPerS;
using korva::ns_t;

inline constexpr int kSampleRateHz = 48000;
// How long SW1 is held by a press given no hold of its own (`--press T`, Ctrl-] s).
inline constexpr ns_t kShortPressHold = kNsPerS / 10;

// The time `frames` frames take at kSampleRateHz, in nanoseconds (rounded down; whole seconds
// and the rest apart, so that no product overflows).
constexpr std::int64_t frames_ns(std::uint64_t frames) {
    constexpr std::uint64_t kRate = kSampleRateHz;
    constexpr auto kNs = static_cast<std::uint64_t>(kNsPerS);
    return static_cast<std::int64_t>(frames / kRate * kNs + frames % kRate * kNs / kRate);
}

// Simulated time as seconds with nine decimals, as the events log and the messages give it.
std::string format_time(ns_t t);

}  // namespace korva_sim
