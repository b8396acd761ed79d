// Simulated time and its text.
#include "korva_sim/core/time.h"

#include <cstdio>

namespace korva_sim {

std::string format_time(ns_t t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%lld.%09lld", static_cast<long long>(t / kNsPerS),
                  static_cast<long long>(t % kNsPerS));
    return buf;
}

}  // namespace korva_sim
