// What the tour page says about each mode's output: how many samples are at full scale, and
// for the impulse runs the response over time (on an axis that ends where it has decayed)
// and its magnitude over frequency; written as a script of data for the page's plots.
//
// Contexts: host code of the simulator program; pure functions apart from the file write.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korva_sim {

// Codes of the left output at either end of the 24-bit range.
std::size_t count_full_scale(const std::vector<std::int32_t>& codes);

struct ImpulseResponse {
    // Milliseconds since the impulse entered the codec at which the response has fallen for
    // good below 60 dB under its peak.
    double decay_ms = 0;
    // The response relative to the impulse over time, thinned for a plot of the first
    // decay_ms and a little more (each stretch's lowest and highest value in their order).
    std::vector<double> t_ms;
    std::vector<double> value;
    // Magnitude in dB of the response over frequency (Hz, spaced evenly on a log scale).
    std::vector<double> freq_hz;
    std::vector<double> db;
};

// The response in `left` (codes) to an impulse of `impulse_code` clocked in as frame
// `impulse_frame`.
ImpulseResponse analyse_impulse(const std::vector<std::int32_t>& left, std::size_t impulse_frame,
                                std::int32_t impulse_code);

// window.KORVA_TOUR = {"STEM": {"decay_ms": .., "impulse": {"t": [..], "v": [..]},
// "response": {"f": [..], "db": [..]}}, ..}; for the page's plots.
std::string tour_data_script(const std::map<std::string, ImpulseResponse>& responses);

}  // namespace korva_sim
