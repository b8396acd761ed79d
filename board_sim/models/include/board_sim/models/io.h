// The models' part of the simulated board's interface, which board_sim/board.h presents
// to the simulator: the simulator's ends of the console line and the codec (the sink and
// source types, owned here), the inputs scheduled from outside (console bytes, SW1, stream
// faults), the trace of the board's pins, and the state status displays read. Each function is
// the model's own, under the name the simulator calls it by.
//
// Contexts: host code, between runs (set the sinks and source and schedule inputs before
// power-on, or between runs for times not yet reached); the sinks and the source are called
// inside runs, and pins_settled() may be called there too (from the pin sink).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "board_sim/runner/run.h"  // ns_t

namespace board_sim {

// Every byte the firmware sends on the console line.
using ConsoleSink = std::function<void(std::uint8_t byte)>;
// The codec's audio moves in spans of consecutive frames, interleaved: left, right, left,
// right, ..., each a 24-bit code. A span is the frames of one hand-over (32 for the firmware)
// or the part of it clocked before the stream stopped; it is passed once its frames have been
// clocked, when the hand-over ends or the stream stops, never ahead of time. Frame numbers
// count from the stream's first start and run on across stops.
//
// The sink is given every span the codec clocked out (the 24-bit codes in bits 23 .. 0 of the
// words the firmware sent, bits 31 .. 24 zero), in order, frames `first` ..; right after, the
// source is asked for the same frames clocked in: it fills the span (handed over as zeros) with
// codes in kCodeMin .. kCodeMax. So a caller may take output and supply input span by span.
using AudioSource = std::function<void(std::uint64_t first, std::span<std::int32_t> interleaved)>;
using AudioSink =
    std::function<void(std::uint64_t first, std::span<const std::int32_t> interleaved)>;

// The board's pins a trace shows, each changed only by the model that owns it: the LED (port 1
// pin 6), SW1 (port 1 pin 7, low while pressed) and the audio board's control line (port 11
// pin 1) by the ports model; the console's transmit data (port 1 pin 9) and receive data (port
// 1 pin 10) by the UART model, bit by bit; the codec stream's word select (port 4 pin 4) by the
// SSI model, low for each frame's left slot and high for its right.
enum class Pin : std::uint8_t { led, sw1, ctrl, console_txd, console_rxd, ssi_ws };
inline constexpr std::size_t kPinCount = 6;
// A pin's level; `off` while nothing drives it (an input, or a port pin not yet configured).
enum class Level : std::int8_t { low = 0, high = 1, off = -1 };
// A pin changes to a level at time t. The changes of one pin come in order of time, but not in
// the order of the changes of other pins, nor at the present time: a byte's bits are given as
// it starts, ahead of time, and the frames of a pair of buffers once the pair has been clocked,
// behind it. pins_settled() says how far behind. The models' reset gives every pin's level at
// power-on, at time 0.
using PinSink = std::function<void(ns_t t, Pin pin, Level level)>;

namespace models {

// ---- The pins' trace (pin_trace.cpp) --------------------------------------------------------

// With `frame_clock` false, the word select is left out (it changes twice in every frame).
void set_pin_sink(PinSink sink, bool frame_clock);
// The earliest time of a change the models may still give the pin sink: every change given
// after this call lies at or after the time it returns, which never decreases.
ns_t pins_settled();

// ---- Console UART and terminal (uart.cpp) --------------------------------------------------

void set_console_sink(ConsoleSink sink);
// Bytes arriving on the console line from time t, back to back at the terminal's rate. The
// line keeps one queue for the whole run (power-up leaves it): texts go in the order of their
// times (the same time: in the order given), each once the one before has gone out. Returns
// when this text will have gone out, as the queue stands.
ns_t schedule_console_input(ns_t t, std::string bytes);

// ---- Serial sound interface and codec (ssi.cpp) --------------------------------------------

void set_audio(AudioSource source, AudioSink sink);
// Faults: R_SSI_Open fails; the first hand-over at or after t fails; the interface stops at
// t as an underflow would.
void fail_ssi_open();
void schedule_ssi_writeread_fault(ns_t t);
void schedule_ssi_stop(ns_t t);
// Frames the codec has clocked since the stream's first start.
std::uint64_t frames_clocked();
// The time the codec stream last stopped, or -1 while it runs or has never run.
ns_t stream_stopped_at();

// ---- I/O ports, LED and SW1 (ports.cpp) ----------------------------------------------------

// SW1 held down from t for hold. SW1 reads pressed while any hold covers the time.
void schedule_press(ns_t t, ns_t hold);
// A hold of SW1 begins (down) or one ends (up) at t, as a button under a finger.
void schedule_sw1(ns_t t, bool down);
bool sw1_pressed();
bool led_on();

}  // namespace models
}  // namespace board_sim
