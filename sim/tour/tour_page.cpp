// The tour's page from its templates.
#include "tour_page.h"

#include <cstdio>
#include <map>
#include <stdexcept>

#include "html.h"
#include "korva_sim/pages/web_assets.h"

namespace korva_sim {

namespace {

// Copies the template's text into a string of its own. An unknown name throws instead of leaving a
// gap in the page.
std::string asset(std::string_view name) {
    const WebAsset* a = find_web_asset(name);
    if (a == nullptr) {
        throw std::logic_error("the program lacks its page template " + std::string(name));
    }
    return std::string(a->data);
}

// Both arguments go in unescaped, because the content is markup; the caller must pass text that is
// ready for HTML.
std::string figure(const std::string& caption, const std::string& content) {
    return "<figure><figcaption>" + caption + "</figcaption>" + content + "</figure>\n";
}

// Returns an empty string when the mode has neither picture. The links are the stem plus a fixed
// suffix with no folder added, so stem "m1" needs m1.spectrogram.png in the same folder as the
// page.
std::string mode_pictures(const TourPageMode& m) {
    std::string p;
    if (m.spectrogram) {
        p += figure("Output spectrogram", "<img src=\"" + m.stem + ".spectrogram.png\" alt=\"" +
                                              m.name + " output spectrogram\">");
    }
    // One flag brings both plots. Their canvases are written empty and carry only the stem, in
    // data-impulse or data-response.
    if (m.impulse) {
        char decay[64];
        std::snprintf(decay, sizeof decay, "%.1f ms", m.decay_ms);
        p += figure("Impulse response: down by 60 dB after " + std::string(decay),
                    "<canvas class=\"plot\" data-impulse=\"" + m.stem +
                        "\" role=\"img\" aria-label=\"" + m.name +
                        " impulse response\"></canvas>\n<audio controls preload=\"metadata\" "
                        "src=\"" +
                        m.stem + ".impulse.left.wav\"></audio> <a href=\"" + m.stem +
                        ".impulse.wav\">" + m.stem + ".impulse.wav</a>");
        p += figure("Magnitude response of the impulse response",
                    "<canvas class=\"plot\" data-response=\"" + m.stem +
                        "\" role=\"img\" aria-label=\"" + m.name +
                        " magnitude response\"></canvas>");
    }
    return p;
}

}  // namespace

// Seconds for the reader: "0.01", "1.2".
std::string seconds_text(ns_t t) {
    // Dividing as double keeps the fraction, which integer division would cut to 0 for 10 ms. %g
    // drops trailing zeros, but turns to exponent form below 0.0001: 10 microseconds gives
    // "1e-05".
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(t) / static_cast<double>(kNsPerS));
    return text;
}

std::string make_tour_page(const TourPage& page) {
    const std::string mode_template = asset("tour-mode.html");
    std::string modes;
    for (const TourPageMode& m : page.modes) {
        // The zero test here and the one for full_scale_class must agree, or the sentence and its
        // styling would contradict each other.
        std::string full_scale = m.full_scale == 0 ? std::string("No output sample at full scale.")
                                                   : std::to_string(m.full_scale) +
                                                         " output samples at full scale (clipped).";
        // Each filled block is appended in the order of page.modes, and the joined text becomes
        // the single "modes" value of the outer template.
        modes +=
            fill_template(mode_template, {{"number", std::to_string(m.number)},
                                          {"name", html_escape(m.name)},
                                          {"stem", m.stem},
                                          {"full_scale", full_scale},
                                          {"full_scale_class", m.full_scale == 0 ? "note" : "warn"},
                                          {"pictures", mode_pictures(m)}});
    }
    std::string typed;
    // The 2048 repeats the start value of g_ad_val in korva.cpp, so the two must change together.
    if (page.type_args.empty()) {
        typed = "nothing (all parameters at 2048)";
    } else {
        for (const std::string& t : page.type_args) {
            typed += " <code>--type " + html_escape(t) + "</code>";
        }
    }
    // The input_spectrogram key is supplied even without a picture, with an empty value.
    return fill_template(
        asset("tour.html"),
        {{"mode_key_at", seconds_text(page.mode_key_at)},
         {"input_name", page.input_name},
         {"typed", typed},
         {"impulse_text", page.impulse_text},
         {"input_spectrogram",
          page.input_spectrogram
              ? "<div class=\"pictures\">" +
                    figure("Input spectrogram (padded with silence to a run's length)",
                           "<img src=\"input.spectrogram.png\" alt=\"input spectrogram\">") +
                    "</div>"
              : std::string()},
         {"modes", modes}});
}

}  // namespace korva_sim
