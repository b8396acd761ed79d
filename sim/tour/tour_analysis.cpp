// Measures of the tour's outputs for its page.
#include "tour_analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "korva_sim/core/codes.h"
#include "korva_sim/core/time.h"

namespace korva_sim {

namespace {

// An amplitude ratio: 20 * log10(0.001) = -60.
constexpr double kDecayRatio = 0.001;  // -60 dB
constexpr double kMinAxisMs = 5.0;
constexpr double kAxisMargin = 1.15;  // the axis runs a little beyond the decay
// A target for the thinning, not a strict cap, because the stretch length is rounded down.
constexpr std::size_t kPlotPoints = 1500;
constexpr int kFrequencies = 240;
constexpr double kLowestHz = 20.0;
constexpr double kHighestHz = kSampleRateHz / 2.0;
constexpr double kFloorDb = -120.0;

// `format` must take exactly one double. Output longer than 31 characters would be cut by
// snprintf.
void append_array(std::string& out, const std::vector<double>& values, const char* format) {
    out += '[';
    char number[32];
    for (std::size_t i = 0; i < values.size(); i++) {
        std::snprintf(number, sizeof number, format, values[i]);
        if (i > 0) {
            out += ',';
        }
        out += number;
    }
    out += ']';
}

}  // namespace

std::size_t count_full_scale(const std::vector<std::int32_t>& codes) {
    return static_cast<std::size_t>(std::count_if(
        codes.begin(), codes.end(), [](std::int32_t c) { return c >= kCodeMax || c <= kCodeMin; }));
}

// Index 0 of `h` is the impulse frame, so times count from there; `impulse_code` must not be zero.
// If `left` ends before that frame, the decay is 0, the time plot is empty and every magnitude
// sits at the floor.
ImpulseResponse analyse_impulse(const std::vector<std::int32_t>& left, std::size_t impulse_frame,
                                std::int32_t impulse_code) {
    ImpulseResponse r;
    std::vector<double> h;
    for (std::size_t k = impulse_frame; k < left.size(); k++) {
        h.push_back(static_cast<double>(left[k]) / impulse_code);
    }
    double peak = 0;
    for (double v : h) {
        peak = std::max(peak, std::abs(v));
    }
    std::size_t last = 0;  // the last sample above the decay threshold
    for (std::size_t n = 0; n < h.size(); n++) {
        // The last crossing counts, not the first, so a late echo after a quiet gap extends the
        // decay. The strict comparison leaves `last` at 0 for an all-zero response.
        if (std::abs(h[n]) > peak * kDecayRatio) {
            last = n;
        }
    }
    const double ms_per_frame = 1000.0 / kSampleRateHz;
    r.decay_ms = static_cast<double>(last) * ms_per_frame;
    // A decay of 100 ms gives an axis of 115 ms; one of 1 ms gets the 5 ms minimum.
    const double axis_ms = std::max(kMinAxisMs, r.decay_ms * kAxisMargin);
    const std::size_t shown =
        std::min(h.size(), static_cast<std::size_t>(axis_ms / ms_per_frame) + 1);

    // Thinned for the plot: each stretch's lowest and highest value, in their order.
    const std::size_t stretch = std::max<std::size_t>(1, shown * 2 / kPlotPoints);
    // With 6000 samples shown, a stretch is 6000 * 2 / 1500 = 8 samples, making 750 stretches of
    // two points each. Keeping both extremes preserves short peaks that taking every eighth sample
    // could miss.
    for (std::size_t start = 0; start < shown; start += stretch) {
        std::size_t end = std::min(shown, start + stretch);
        auto [lo, hi] = std::minmax_element(h.begin() + static_cast<std::ptrdiff_t>(start),
                                            h.begin() + static_cast<std::ptrdiff_t>(end));
        auto a = static_cast<std::size_t>(std::min(lo, hi) - h.begin());
        auto b = static_cast<std::size_t>(std::max(lo, hi) - h.begin());
        r.t_ms.push_back(static_cast<double>(a) * ms_per_frame);
        r.value.push_back(h[a]);
        // The two indices coincide only in a stretch of one sample, which must not be plotted
        // twice.
        if (b != a) {
            r.t_ms.push_back(static_cast<double>(b) * ms_per_frame);
            r.value.push_back(h[b]);
        }
    }

    // The transfer function on the unit circle, H(f) = sum of h[n] e^(-j 2 pi f n / rate),
    // over the response up to its decay.
    const std::size_t length = std::min(h.size(), last + 1);
    for (int i = 0; i < kFrequencies; i++) {
        // Equal ratios between neighbours: i = 0 gives 20 Hz and i = 239 gives half the sample
        // rate. The 1.0 also keeps the division from being an integer one.
        double f = kLowestHz * std::pow(kHighestHz / kLowestHz, i / (kFrequencies - 1.0));
        double w = 2.0 * std::numbers::pi * f / kSampleRateHz;
        // e^(-j w n) by rotation, one step per sample.
        const std::complex<double> step = std::polar(1.0, -w);
        std::complex<double> turn = 1.0;
        std::complex<double> sum = 0.0;
        for (std::size_t n = 0; n < length; n++) {
            // Add before rotating: sample 0 needs the factor 1.
            sum += h[n] * turn;
            turn *= step;
        }
        double re = sum.real();
        double im = sum.imag();
        r.freq_hz.push_back(f);
        // The small addend keeps the logarithm finite when the sum is zero; that case gives -240
        // dB, which the floor raises to -120.
        r.db.push_back(std::max(kFloorDb, 20.0 * std::log10(std::hypot(re, im) + 1e-12)));
    }
    return r;
}

// Stems go into the quoted keys unescaped, so they must hold no quotes or backslashes. The comma
// after the last entry is valid in a JavaScript object literal but not in JSON.
std::string tour_data_script(const std::map<std::string, ImpulseResponse>& responses) {
    std::string out =
        "// Made by korva_sim --tour: the impulse responses that index.html plots.\n"
        "window.KORVA_TOUR = {\n";
    for (const auto& [stem, r] : responses) {
        char decay[32];
        std::snprintf(decay, sizeof decay, "%.3f", r.decay_ms);
        out += "\"" + stem + "\": {\"decay_ms\": " + decay + ", \"impulse\": {\"t\": ";
        append_array(out, r.t_ms, "%.4f");
        out += ", \"v\": ";
        append_array(out, r.value, "%.6g");
        out += "}, \"response\": {\"f\": ";
        append_array(out, r.freq_hz, "%.2f");
        out += ", \"db\": ";
        append_array(out, r.db, "%.2f");
        out += "}},\n";
    }
    out += "};\n";
    return out;
}

}  // namespace korva_sim
