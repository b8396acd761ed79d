// One run of the firmware on the simulated board from power-up: scripted inputs in, the
// console transcript, the events log and the codec's output out.
//
// Contexts: host code of the simulator program; one run per process (the board powers up
// once per process).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korva_sim/panel/panel_run.h"
#include "korva_sim/run/script.h"
#include "korva_sim/session/live.h"

namespace korva_sim {

struct RunConfig {
    std::optional<ns_t> duration;  // default: 10 s, or the input's length plus 1 s
    std::vector<TypedText> typed;
    std::vector<Press> presses;
    std::vector<Fault> faults;
    bool fail_ssi_open = false;
    std::string console_path = "-";
    std::string events_path;
    std::string in_path;
    std::string out_path;
    ns_t pass_cost_ns = 1000;
    std::vector<PassCostChange> pass_cost_changes;  // applied in order of time
    bool skip_quiet_passes = true;
    bool realtime = false;
    // The console on the terminal, paced to the wall clock, until the user quits; runs until
    // `duration` only if one is given.
    bool interactive = false;
    // Clocked by an audio device (live.h): the device's capture is the codec's input unless
    // `in_path` is given; runs until `duration` if given, else to the end of `in_path` plus
    // 1 s, else until the user quits or a signal ends it.
    bool live = false;
    LiveOptions live_options;
    // The front panel in the browser, paced to the wall clock; runs until `duration` only if
    // one is given, and plays the input again from its start when it ends.
    std::optional<PanelOptions> panel;
};

// Runs the simulation; throws std::runtime_error on bad input or an unwritable output,
// leaving no partial output file behind.
void run(const RunConfig& config);

}  // namespace korva_sim
