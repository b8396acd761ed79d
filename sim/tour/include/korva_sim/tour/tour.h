// The tour: one command that renders the input (the demo signal by default) through each of
// the ten operation modes, each from a fresh power-up of the simulated board, and shows the
// results as sound and pictures in one folder with an index.html beside them.
//
// Contexts: host code of the simulator program, called from its main thread before the board
// is powered. The board powers up once per process, so every run is made in a child process
// forked before that; spectrograms are drawn by sox, started with an argument vector. While
// it runs, the working directory is its staging folder (it is back as it was on return).
#pragma once

#include <string>
#include <vector>

#include "korva_sim/run/simulation.h"

namespace korva_sim {

struct TourConfig {
    std::string dir;  // created if missing
    // Settings for every run: input, typed text (after the mode key), presses, faults, pass
    // cost. Its output paths are not used; each run writes its own files into `dir`.
    RunConfig base;
    // The --type arguments as given, shown on the page.
    std::vector<std::string> type_args;
    // Each mode's run also writes the trace of the board's pins, NN-name.vcd (--tour-traces).
    bool traces = false;
};

// Simulated time at which a run's mode key is typed: right after start-up, while the
// start-up text is still going out, and before the first sound of the demo signal.
inline constexpr ns_t kTourModeKeyAt = 10'000'000;

// Writes into config.dir, for each mode NN (00 .. 09) with its console name in lower case:
// NN-name.wav, NN-name.left.wav (its left channel alone, for the players), NN-name.console.txt,
// NN-name.events.txt and NN-name.spectrogram.png; for the modes with an echo or a filter also
// NN-name.impulse.wav and NN-name.impulse.left.wav (the response to impulse-input.wav);
// input.wav, input.left.wav and input.spectrogram.png; and index.html with tour-data.js and
// the page's own files. A progress bar goes to standard error. Without sox the spectrograms
// are left out, with one line on standard error. Throws std::runtime_error with a one-line
// message on failure, leaving none of the tour's files behind. On a stop signal
// (stop_signals.h) it ends its children, removes what it made and returns with config.dir as
// it was; stop_signal() then tells. With `traces`, each mode's NN-name.vcd as well.
void run_tour(const TourConfig& config);

}  // namespace korva_sim
