// One run of the firmware on the simulated board from power-up: scripted inputs in, the
// console transcript, the events log, the codec's output and the trace of the board's pins out.
//
// Contexts: host code of the simulator program; one run per process (the board powers up
// once per process).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korva_sim/run/run_kind.h"
#include "korva_sim/run/script.h"

namespace korva_sim {

// What a run does: its kind (run_kind.h), its script and its outputs.
struct RunConfig {
    RunKind kind = kind::Offline{};
    std::optional<ns_t> duration;  // --seconds; without it, the kind's Ending says
    std::vector<TypedText> typed;
    std::vector<Press> presses;
    std::vector<Fault> faults;
    bool fail_ssi_open = false;
    std::string console_path = "-";
    std::string events_path;
    std::string in_path;
    std::string out_path;
    std::string trace_path;         // --trace: the pins as a Value Change Dump
    bool trace_frame_clock = true;  // the codec stream's word select among them
    ns_t pass_cost_ns = 1000;
    std::vector<PassCostChange> pass_cost_changes;  // applied in order of time
    bool skip_quiet_passes = true;
};

// Runs the simulation (of any kind but a tour, which run_tour runs); throws std::runtime_error
// on bad input or an unwritable output, leaving no partial output file behind.
void run(const RunConfig& config);

}  // namespace korva_sim
