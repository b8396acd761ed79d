// Simulated time: nanoseconds since the board powered up, and its text.
//
// Contexts: any; pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace korva_sim {

using ns_t = std::int64_t;

// Simulated time as seconds with nine decimals.
std::string format_time(ns_t t);

}  // namespace korva_sim
