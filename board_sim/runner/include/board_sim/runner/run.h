// The runner's part of the simulated board's interface, which board_sim/board.h presents
// to the simulator: the options the board is configured with, the events log's sink, runs of
// the firmware up to a time, and the simulated clock. The runner owns these types and
// functions; the models read the options and the clock through runner.h.
//
// Contexts: host code, outside the firmware's execution context: configure, set_event_sink
// and set_pass_cost between runs (set_pass_cost also after power-on), run_until once powered
// on; now and log_event also inside runs, from the models.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "korva/sim_time.h"

namespace board_sim {

using korva::kNsPerS;
using korva::ns_t;

struct Options {
    // Simulated time one main-loop pass costs: charged at the pass's SW1 poll, the one
    // touch of the hardware every pass makes. A large value makes blocks late.
    ns_t pass_cost_ns = 1000;
    // Simulated time of any other register access and of a driver call.
    ns_t register_cost_ns = 10;
    ns_t driver_call_cost_ns = 100;
    // Let time jump over main-loop passes that provably change nothing (same results).
    bool skip_quiet_passes = true;
    // The board's external audio clock, from which the stream's frame rate derives.
    std::uint32_t audio_clock_hz = 12'288'000;
    // The terminal at the other end of the console line.
    std::uint32_t terminal_bit_rate = 115200;
};

// One board event for the events log: time, name, value.
using EventSink = std::function<void(ns_t t, std::string_view name, std::string_view value)>;

namespace runner {

void configure(const Options& options);
void set_event_sink(EventSink sink);
// From now on each main-loop pass costs `ns`.
void set_pass_cost(ns_t ns);

// Runs the firmware until simulated time has reached t, or until done() (when given) holds
// at a touch. Returns at once if the board is not powered on or t has been reached.
void run_until(ns_t t, const std::function<bool()>& done = {});

ns_t now();
// A line of the events log at the present simulated time: from the models for what the
// hardware does, from host code between runs for what the simulator itself observes.
void log_event(std::string_view name, std::string_view value);

}  // namespace runner
}  // namespace board_sim
