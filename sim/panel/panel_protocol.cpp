// Messages between the front panel page and the simulator.
#include "korva_sim/panel/panel_protocol.h"

#include <algorithm>
#include <cstdio>

namespace korva_sim {

namespace {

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
    for (int i = 0; i < 4; i++) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

void put_samples(std::string& out, std::span<const std::int16_t> samples) {
    for (std::int16_t s : samples) {
        auto u = static_cast<std::uint16_t>(s);
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
}

}  // namespace

std::optional<PanelCommand> parse_panel_command(std::string_view text) {
    if (text == "sw1 down" || text == "sw1 up") {
        return PanelCommand{PanelCommand::Kind::sw1, 0, text == "sw1 down"};
    }
    if (text.size() == 6 && text.starts_with("key ")) {
        int hi = hex_digit(text[4]);
        int lo = hex_digit(text[5]);
        if (hi >= 0 && lo >= 0) {
            return PanelCommand{PanelCommand::Kind::key, static_cast<std::uint8_t>(hi * 16 + lo),
                                false};
        }
    }
    return std::nullopt;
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
    m += ",\"console\":" + json_quote(state.console);
    m += ",\"leds\":[";
    for (std::size_t i = 0; i < state.leds.size(); i++) {
        m += (i == 0 ? "[" : ",[") + format_time(state.leds[i].first) + "," +
             (state.leds[i].second ? "1" : "0") + "]";
    }
    m += "]}";
    return m;
}

std::string panel_history_message(std::string_view console, bool site) {
    return "{\"history\":" + json_quote(console) + ",\"site\":" + (site ? "true" : "false") + "}";
}

std::string panel_audio_message(std::span<const std::int16_t> input,
                                std::span<const std::int16_t> output) {
    std::string m;
    std::size_t n = std::min(input.size(), output.size());
    m.reserve(4 + 4 * n);
    put_u32(m, static_cast<std::uint32_t>(n));
    put_samples(m, input.first(n));
    put_samples(m, output.first(n));
    return m;
}

}  // namespace korva_sim
