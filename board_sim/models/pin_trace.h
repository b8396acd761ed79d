// The pin trace as the models give it (io.h: PinSink): each model passes the changes of the
// pins it owns, and tells how far behind the present its changes may still come. Without a
// sink nothing is done but the one check.
//
// Contexts: host code of the models (their driver operations, handlers and scheduled events).
#pragma once

#include "board_sim/models/io.h"

namespace board_sim::models {

struct PinTrace {
    PinSink sink;
    bool frame_clock = false;
};

// The sink, kept across resets.
PinTrace& pin_trace();

inline bool tracing_pins() {
    return static_cast<bool>(pin_trace().sink);
}

inline void trace_pin(ns_t t, Pin pin, Level level) {
    if (tracing_pins()) {
        pin_trace().sink(t, pin, level);
    }
}

inline Level level_of(bool high) {
    return high ? Level::high : Level::low;
}

// One character on a line, 8N1: the start bit from `start`, eight data bits least significant
// first and the stop bit, each of char_ns / 10 (rounded down from the character's start).
void trace_character(Pin pin, ns_t start, ns_t char_ns, std::uint8_t byte);

// The earliest time each model may still give a change of: the receive line's (a character
// is given once it has arrived) and the word select's (a pair's frames once they are clocked).
ns_t uart_pins_settled();
ns_t ssi_pins_settled();

}  // namespace board_sim::models
