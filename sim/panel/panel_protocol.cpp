// Messages between the front panel page and the simulator.
#include "korva_sim/panel/panel_protocol.h"

#include <algorithm>
#include <cstdio>

namespace korva_sim {

namespace {

// Turns page text into commands and board data into messages. Parsing accepts exact forms only and
// yields nothing for the rest. State and history are built as JSON text by hand, with json_quote
// keeping arbitrary console bytes valid; audio is packed byte by byte, so its layout does not
// depend on the host's byte order.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void put_u32(std::string& out, std::uint32_t v) {
    // Lowest byte first: 258 goes out as 02 01 00 00.
    for (int i = 0; i < 4; i++) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

void put_samples(std::string& out, std::span<const std::int16_t> samples) {
    for (std::int16_t s : samples) {
        // Unsigned, so the shift brings in no sign bits: -2 becomes 0xFFFE and goes out as FE FF.
        auto u = static_cast<std::uint16_t>(s);
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
}

// A page time: 1 to 12 digits of milliseconds, then optionally '.' and 1 to 3 digits; in ns.
std::optional<ns_t> parse_page_time(std::string_view text) {
    constexpr std::size_t kMaxWhole = 12;
    constexpr std::size_t kMaxFraction = 3;
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || whole.size() > kMaxWhole || fraction.size() > kMaxFraction ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    ns_t ns = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        ns = ns * 10 + (c - '0');
    }
    ns_t micro = 0;
    for (std::size_t i = 0; i < kMaxFraction; i++) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        micro = micro * 10 + (c - '0');
    }
    constexpr ns_t kNsPerMs = 1'000'000;
    constexpr ns_t kNsPerUs = 1'000;
    return ns * kNsPerMs + micro * kNsPerUs;
}

// The command word and its argument, without the page time.
std::optional<PanelCommand> parse_command_word(std::string_view text) {
    if (text == "sw1 down" || text == "sw1 up") {
        return PanelCommand{PanelCommand::Kind::sw1, 0, text == "sw1 down", std::nullopt};
    }
    if (text.size() == 6 && text.starts_with("key ")) {
        int hi = hex_digit(text[4]);
        int lo = hex_digit(text[5]);
        if (hi >= 0 && lo >= 0) {
            return PanelCommand{PanelCommand::Kind::key, static_cast<std::uint8_t>(hi * 16 + lo),
                                false, std::nullopt};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<PanelCommand> parse_panel_command(std::string_view text) {
    if (auto command = parse_command_word(text)) {
        return command;
    }
    // The last space parts the command from its time: "sw1 up" has a space of its own.
    const std::size_t space = text.rfind(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view word = text.substr(0, space);
    auto command = word == "tick" ? std::optional<PanelCommand>(PanelCommand{
                                        PanelCommand::Kind::tick, 0, false, std::nullopt})
                                  : parse_command_word(word);
    const std::optional<ns_t> time = parse_page_time(text.substr(space + 1));
    if (!command || !time) {
        return std::nullopt;
    }
    command->page_time = time;
    return command;
}

std::string json_quote(std::string_view bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string panel_state_message(const PanelState& state) {
    std::string m = "{\"t\":" + format_time(state.t);
    m += ",\"led\":" + std::to_string(state.led ? 1 : 0);
    m += ",\"sw1\":" + std::to_string(state.sw1 ? 1 : 0);
    m += ",\"mode\":" + std::to_string(state.mode);
    m += ",\"name\":";
    m += json_quote(state.name);
    m += ",\"params\":[" + std::to_string(state.params[0]) + "," + std::to_string(state.params[1]) +
         "," + std::to_string(state.params[2]) + "]";
    m += ",\"full_scale\":" + std::to_string(state.full_scale);
    m += ",\"console\":" + json_quote(state.console);
    m += ",\"leds\":[";
    for (std::size_t i = 0; i < state.leds.size(); i++) {
        m += (i == 0 ? "[" : ",[") + format_time(state.leds[i].first) + "," +
             (state.leds[i].second ? "1" : "0") + "]";
    }
    m += "]}";
    return m;
}

std::string panel_modes_message(std::span<const std::string_view> names) {
    std::string m = "{\"modes\":[";
    for (std::size_t i = 0; i < names.size(); i++) {
        m += (i == 0 ? "" : ",") + json_quote(names[i]);
    }
    return m + "]}";
}

std::string panel_history_message(std::string_view console, bool site) {
    return "{\"history\":" + json_quote(console) + ",\"site\":" + (site ? "true" : "false") + "}";
}

std::string panel_audio_message(std::span<const std::int16_t> input,
                                std::span<const std::int16_t> output) {
    std::string m;
    // Both channels are cut to the shorter one, so the count holds for each: 960 input and 958
    // output samples give n = 958 and 4 + 4 * 958 = 3836 bytes.
    std::size_t n = std::min(input.size(), output.size());
    m.reserve(4 + 4 * n);
    put_u32(m, static_cast<std::uint32_t>(n));
    put_samples(m, input.first(n));
    put_samples(m, output.first(n));
    return m;
}

}  // namespace korva_sim
