// A run with the front panel.
#include "panel_run.h"

#include <cstdio>

#include "board.h"
#include "korva.h"

namespace korva_sim {

namespace {

constexpr ns_t kSlice = simboard::NS_PER_S / 50;  // a state and an audio message per slice
constexpr std::size_t kMaxAudioFrames = 48000;    // kept while the queue to the pages is full

std::int16_t top16(std::int32_t code) {
    return static_cast<std::int16_t>(code >> 8);
}

}  // namespace

PanelRun::PanelRun(const PanelOptions& options)
    : server_(options.bind, options.port, options.site) {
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

void PanelRun::input(std::int32_t left_code) {
    if (in_.size() < kMaxAudioFrames) {
        in_.push_back(top16(left_code));
    }
}

void PanelRun::output(std::int32_t left_code) {
    if (out_.size() < kMaxAudioFrames) {
        out_.push_back(top16(left_code));
    }
}

void PanelRun::apply_commands() {
    while (auto command = server_.next_command()) {
        if (command->kind == PanelCommand::Kind::key) {
            simboard::schedule_console_input(simboard::now(),
                                             std::string(1, static_cast<char>(command->byte)));
        } else if (command->down != sw1_down_) {
            sw1_down_ = command->down;
            simboard::schedule_sw1(simboard::now(), sw1_down_);
        }
    }
}

void PanelRun::publish() {
    state_.t = simboard::now();
    state_.led = simboard::led_on();
    state_.sw1 = simboard::sw1_pressed();
    state_.mode = g_sw_state;
    for (std::size_t i = 0; i < state_.params.size(); i++) {
        state_.params[i] = g_ad_val[i];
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
    ns_t published = simboard::now();
    run_paced(pacer, until, [&] {
        if (after_each) {
            after_each();
        }
        // The pages get a state and an audio message per slice, whatever the pacer's steps.
        if (simboard::now() - published >= kSlice) {
            published = simboard::now();
            publish();
        }
        apply_commands();
    });
    publish();
}

}  // namespace korva_sim
