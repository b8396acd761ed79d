// The pin trace's sink and what the models share to give it (pin_trace.h, io.h).
//
// Contexts: see pin_trace.h and io.h.
#include "pin_trace.h"

#include <algorithm>

#include "board_sim/runner/runner.h"

namespace board_sim::models {

PinTrace& pin_trace() {
    static PinTrace trace;
    return trace;
}

void set_pin_sink(PinSink sink, bool frame_clock) {
    pin_trace().sink = std::move(sink);
    pin_trace().frame_clock = frame_clock;
}

ns_t pins_settled() {
    return std::min({runner::now(), uart_pins_settled(), ssi_pins_settled()});
}

void trace_character(Pin pin, ns_t start, ns_t char_ns, std::uint8_t byte) {
    const PinSink& sink = pin_trace().sink;
    sink(start, pin, Level::low);
    for (int bit = 0; bit < 8; bit++) {
        sink(start + (bit + 1) * char_ns / 10, pin, level_of(((byte >> bit) & 1) != 0));
    }
    sink(start + 9 * char_ns / 10, pin, Level::high);
}

}  // namespace board_sim::models
