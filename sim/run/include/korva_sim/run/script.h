// Parsing of the simulator's scripted inputs: typed console text with escapes, SW1 presses,
// stream faults, and times in seconds.
//
// Contexts: host code of the simulator program. Every parser throws std::invalid_argument
// with a one-line message on malformed input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korva_sim/core/time.h"

namespace korva_sim {

// Seconds (a non-negative decimal number, at most 1e6) as nanoseconds.
ns_t parse_seconds(std::string_view text, std::string_view what);
// TEXT with the escapes \r \n \t \\ \xHH.
std::string unescape(std::string_view text);

struct TypedText {
    ns_t at;
    std::string bytes;
};
// "T=TEXT"
TypedText parse_type(std::string_view arg);

struct Press {
    ns_t at;
    ns_t hold;
};
// "T[:HOLD]", HOLD in seconds, 0.1 by default.
Press parse_press(std::string_view arg);

enum class FaultKind { ssi_writeread, ssi_stop };
struct Fault {
    FaultKind kind;
    ns_t at;
};
// "ssi-writeread@T" or "ssi-stop@T".
Fault parse_fault(std::string_view arg);

// A change of the main loop's pass cost during the run.
struct PassCostChange {
    ns_t at;
    ns_t pass_cost_ns;
};
// "T=NS": from T seconds on, a pass costs NS nanoseconds (1 to 1000000000).
PassCostChange parse_pass_cost_change(std::string_view arg);

}  // namespace korva_sim
