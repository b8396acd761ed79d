// The messages between the front panel page and the simulator. The page sends short text
// messages, each one command: "key HH" (one console byte, two hex digits), "sw1 down",
// "sw1 up", each optionally followed by a space and the time the person made it on the page's
// clock, in milliseconds with up to three decimals ("key 34 1520.125"; page_clock.h says where
// that puts it on the board's time line); and "tick T", the time T a timer of the page was
// due (it tells how late the page's main thread runs). The simulator sends text messages holding
// one JSON object (the modes' names when a page connects, the console's history, the board's state,
// the count of a page's dropped keys) and binary messages of audio. Anything else from the page is
// ignored.
//
// Contexts: any thread; pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korva_sim/core/time.h"

namespace korva_sim {

// The longest message the page may send; a longer one ends its connection.
inline constexpr std::size_t kPanelMaxCommand = 64;

struct PanelCommand {
    enum class Kind { key, sw1, tick };
    Kind kind = Kind::key;
    std::uint8_t byte = 0;          // key: the console byte
    bool down = false;              // sw1: pressed or released
    std::optional<ns_t> page_time;  // when the person made it, on the page's clock (ns)
};

// The command in a text message from the page, or nothing if it is not one.
std::optional<PanelCommand> parse_panel_command(std::string_view text);

// The board as the page shows it, at the end of one slice of simulated time.
struct PanelState {
    ns_t t = 0;
    bool led = false;
    bool sw1 = false;
    std::uint32_t mode = 0;
    std::string_view name;  // the mode's, from the firmware's mode table
    std::array<std::uint16_t, 3> params{};
    std::uint64_t full_scale = 0;             // output samples (left) at full scale since power-up
    std::string console;                      // bytes sent in the slice
    std::vector<std::pair<ns_t, bool>> leds;  // LED changes in the slice, with their times
};

// {"t":..,"led":..,"sw1":..,"mode":..,"name":..,"params":[..],"full_scale":..,"console":"..",
//  "leds":[[t,v],..]}
std::string panel_state_message(const PanelState& state);

// {"modes":["..",..]}: the modes' names, indexed by mode, sent to a page when it connects.
std::string panel_modes_message(std::span<const std::string_view> names);

// {"history":"..","site":true|false}: the console text sent before a page connected, and
// whether the server also serves a site folder (--site), which the page then links to.
std::string panel_history_message(std::string_view console, bool site);

// A JSON string of bytes: each byte a character U+0000 .. U+00FF.
std::string json_quote(std::string_view bytes);

// Binary audio message: a little-endian uint32 frame count n, then n int16 samples of the
// left input and n int16 samples of the left output (the codes' top 16 bits).
std::string panel_audio_message(std::span<const std::int16_t> input,
                                std::span<const std::int16_t> output);

}  // namespace korva_sim
