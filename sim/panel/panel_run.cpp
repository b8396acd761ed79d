// A run with the front panel.
#include "korva_sim/panel/panel_run.h"

#include <algorithm>
#include <cstdio>

#include "board_sim/board.h"
#include "korva_sim/core/codes.h"
#include "korva_sim/core/time.h"

namespace korva_sim {

namespace {

constexpr ns_t kSlice = kNsPerS / 50;           // a state and an audio message per slice
constexpr std::size_t kMaxAudioFrames = 48000;  // kept while the queue to the pages is full
// The console line as the board's terminal drives it: 10 bits a byte. A page may have one
// second of it waiting; keys go on the line as it carries them, at most this far ahead of the
// board's time, so that the board's schedule never holds more than about a hundred of them.
constexpr std::uint32_t kLineBitRate = board_sim::Options{}.terminal_bit_rate;
constexpr std::size_t kKeyBacklog = kLineBitRate / 10;
constexpr ns_t kKeysAhead = kNsPerS / 100;

std::int16_t top16(std::int32_t code) {
    return static_cast<std::int16_t>(code >> 8);
}

// The modes' names from the firmware's mode table, for each page as it connects.
std::string modes_message() {
    std::vector<std::string_view> names;
    for (std::uint32_t m = 0; m < board_sim::mode_count(); m++) {
        names.push_back(board_sim::mode_name(m));
    }
    return panel_modes_message(names);
}

}  // namespace

PanelRun::PanelRun(const PanelOptions& options)
    : server_(options.bind, options.port, kKeyBacklog, options.site, modes_message()) {
    std::fprintf(stderr, "korva_sim: front panel on %s (Ctrl-C ends the run)\n",
                 server_.url().c_str());
    std::fflush(stderr);
}

void PanelRun::console(std::uint8_t byte) {
    state_.console += static_cast<char>(byte);
}

void PanelRun::event(ns_t t, std::string_view name, std::string_view value) {
    if (name == "led") {
        state_.leds.emplace_back(t, value == "1");
    }
}

void PanelRun::input(std::span<const std::int32_t> codes) {
    for (std::size_t i = 0; i < codes.size() && in_.size() < kMaxAudioFrames; i += 2) {
        in_.push_back(top16(codes[i]));
    }
}

void PanelRun::output(std::span<const std::int32_t> words) {
    for (std::size_t i = 0; i < words.size(); i += 2) {
        const std::int32_t code = code_of_word(words[i]);
        if (code >= kCodeMax || code <= kCodeMin) {
            state_.full_scale++;
        }
        if (out_.size() < kMaxAudioFrames) {
            out_.push_back(top16(code));
        }
    }
}

// SW1 first, whatever keys wait: each page's SW1 is a hold of its own. Then keys from the
// pages in turn, back to back on the line up to a little ahead of now. Each goes where its
// page's clock places it (page_clock.h), never before now.
void PanelRun::apply_commands() {
    const ns_t now = board_sim::now();
    const PanelClock clock{now, steady_now_ns()};
    for (const PlacedSw1& change : server_.take_sw1(clock)) {
        board_sim::schedule_sw1(std::max(now, change.at), change.down);
    }
    while (line_free_at_ < now + kKeysAhead) {
        const std::optional<PlacedKey> key = server_.next_key(clock);
        if (!key) {
            break;
        }
        // The line's own queue says when the key will have gone out: after a scripted text
        // still on the line, if there is one.
        line_free_at_ = board_sim::schedule_console_input(
            std::max({now, line_free_at_, key->at}), std::string(1, static_cast<char>(key->byte)));
    }
}

void PanelRun::publish() {
    state_.t = board_sim::now();
    state_.led = board_sim::led_on();
    state_.sw1 = board_sim::sw1_pressed();
    state_.mode = board_sim::mode();
    state_.name = board_sim::mode_name(state_.mode);
    for (std::size_t i = 0; i < state_.params.size(); i++) {
        state_.params[i] = board_sim::parameter(static_cast<std::uint32_t>(i));
    }
    // What a full queue refused is sent with the next slice: no console byte or LED change
    // is lost, and the audio waits up to a second.
    if (server_.publish(panel_state_message(state_), false, state_.console)) {
        state_.console.clear();
        state_.leds.clear();
    }
    if (server_.publish(panel_audio_message(in_, out_), true)) {
        in_.clear();
        out_.clear();
    }
}

void PanelRun::run(std::optional<ns_t> until, Pacer& pacer,
                   const std::function<void()>& after_each) {
    ns_t published = board_sim::now();
    PacedSession session;
    session.after_each = [&] {
        if (after_each) {
            after_each();
        }
        // The pages get a state and an audio message per slice, whatever the pacer's steps.
        if (board_sim::now() - published >= kSlice) {
            published = board_sim::now();
            publish();
        }
        apply_commands();
    };
    run_paced(
        pacer, [until] { return until; }, session);
    publish();
}

}  // namespace korva_sim
