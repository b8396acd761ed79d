// The tour's index.html, from the page templates tour.html and tour-mode.html (sim/web/).
//
// Contexts: any; pure function.
#pragma once

#include <string>
#include <vector>

#include "korva_sim/core/time.h"

namespace korva_sim {

struct TourPageMode {
    std::size_t number = 0;
    std::string stem;  // file names' start: "01-delay"
    std::string name;  // as the console names it
    std::size_t full_scale = 0;
    bool spectrogram = false;  // STEM.spectrogram.png was drawn
    bool impulse = false;      // STEM.impulse.wav exists, with its plots in tour-data.js
    double decay_ms = 0;
};

struct TourPage {
    std::string input_name;  // HTML
    ns_t mode_key_at = 0;
    std::vector<std::string> type_args;  // the --type arguments, as given
    std::string impulse_text;            // HTML
    bool input_spectrogram = false;
    std::vector<TourPageMode> modes;
};

std::string make_tour_page(const TourPage& page);

// Seconds for the reader: "0.01", "1.2".
std::string seconds_text(ns_t t);

}  // namespace korva_sim
