// The simulated board as the simulator sees it (board.h): the runner (runner/) with the
// peripheral models (models/) attached, and the test hooks (board_test_hooks.h).
//
// Contexts: see board.h.
#include "board.h"

#include "board_sim/models/models.h"
#include "board_sim/runner/control.h"
#include "board_test_hooks.h"

namespace simboard {

void configure(const Options& options) {
    runner::configure(options);
}

void set_event_sink(EventSink sink) {
    runner::set_event_sink(std::move(sink));
}

void set_console_sink(ConsoleSink sink) {
    models::set_console_sink(std::move(sink));
}

void set_audio(AudioSource source, AudioSink sink) {
    models::set_audio(std::move(source), std::move(sink));
}

ns_t schedule_console_input(ns_t t, std::string bytes) {
    return models::uart_schedule_input(t, std::move(bytes));
}

void schedule_press(ns_t t, ns_t hold) {
    models::schedule_sw1(t, true);
    models::schedule_sw1(t + hold, false);
}

void schedule_sw1(ns_t t, bool down) {
    models::schedule_sw1(t, down);
}

void fail_ssi_open() {
    models::ssi_fail_open();
}

void schedule_ssi_writeread_fault(ns_t t) {
    models::ssi_schedule_writeread_fault(t);
}

void schedule_ssi_stop(ns_t t) {
    models::ssi_schedule_stop(t);
}

void set_pass_cost(ns_t ns) {
    runner::set_pass_cost(ns);
}

void power_on() {
    runner::power_on(models::reset_all);
}

void run_until(ns_t t) {
    runner::run_until(t);
}

bool run_until_frames(std::uint64_t frames, ns_t t) {
    if (models::ssi_frames_clocked() < frames) {
        runner::run_until(t, [frames] { return models::ssi_frames_clocked() >= frames; });
    }
    return models::ssi_frames_clocked() >= frames;
}

ns_t now() {
    return runner::now();
}

void log_event(std::string_view name, std::string_view value) {
    runner::log_event(name, value);
}

bool led_on() {
    return models::led_on();
}

bool sw1_pressed() {
    return models::sw1_pressed();
}

std::uint64_t frames_clocked() {
    return models::ssi_frames_clocked();
}

ns_t stream_stopped_at() {
    return models::ssi_stopped_at();
}

// ---- Test hooks ----------------------------------------------------------------------------

void test::reset_for_test() {
    runner::reset_for_test();
    models::reset_all();
    models::uart_reset_terminal();
}

}  // namespace simboard
