// Simulated time's unit, shared by the boards and the host program: nanoseconds since the
// board powered up.
//
// Contexts: constants, any context.
#pragma once

#include <cstdint>

namespace korva {

using ns_t = std::int64_t;
inline constexpr ns_t kNsPerS = 1'000'000'000;

}  // namespace korva
