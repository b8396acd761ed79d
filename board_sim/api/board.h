// The simulated board: the hardware model behind the driver interface (interrupt controller,
// console UART, serial sound interface with the codec, periodic timer, I/O ports) in
// deterministic simulated time, and the start-up sequence that calls the firmware's main.
//
// Time advances only where the firmware touches the platform: a driver call, a port register
// access, or the idle instruction of a halt loop. There, hardware events that have come due
// are processed at their own times and due interrupts run in priority order, nesting only a
// more urgent one. The firmware runs in its own execution context; run_until() lets it run
// until simulated time has reached a limit and returns at the next touch.
//
// Contexts: this interface is for the simulator program and tests (host code), never for
// the firmware. Set everything up before power_on(); schedule_* may also be called between
// run_until() calls for times not yet reached.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "korva/sim_time.h"

namespace simboard {

using korva::kNsPerS;
using korva::ns_t;

struct Options {
    // Simulated time one main-loop pass costs: charged at the pass's SW1 poll, the one
    // touch of the hardware every pass makes. A large value makes blocks late.
    ns_t pass_cost_ns = 1000;
    // Simulated time of any other register access and of a driver call.
    ns_t register_cost_ns = 10;
    ns_t driver_call_cost_ns = 100;
    // Let time jump over main-loop passes that provably change nothing (same results).
    bool skip_quiet_passes = true;
    // The board's external audio clock, from which the stream's frame rate derives.
    std::uint32_t audio_clock_hz = 12'288'000;
    // The terminal at the other end of the console line.
    std::uint32_t terminal_bit_rate = 115200;
};

// One board event for the events log: time, name, value.
using EventSink = std::function<void(ns_t t, std::string_view name, std::string_view value)>;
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

void configure(const Options& options);
void set_event_sink(EventSink sink);
void set_console_sink(ConsoleSink sink);
void set_audio(AudioSource source, AudioSink sink);

// Bytes arriving on the console line from time t, back to back at the terminal's rate. The
// line keeps one queue for the whole run (power-up leaves it): texts go in the order of their
// times (the same time: in the order given), each once the one before has gone out. Returns
// when this text will have gone out, as the queue stands.
ns_t schedule_console_input(ns_t t, std::string bytes);
// SW1 held down from t for hold. SW1 reads pressed while any hold covers the time.
void schedule_press(ns_t t, ns_t hold);
// A hold of SW1 begins (down) or one ends (up) at t, as a button under a finger.
void schedule_sw1(ns_t t, bool down);
// Faults: R_SSI_Open fails; the first hand-over at or after t fails; the interface stops at
// t as an underflow would.
void fail_ssi_open();
void schedule_ssi_writeread_fault(ns_t t);
void schedule_ssi_stop(ns_t t);

// From now on each main-loop pass costs `ns` (between run_until() calls, after power_on()).
void set_pass_cost(ns_t ns);

// Starts the firmware from reset (nothing runs until run_until).
void power_on();
// Runs the firmware until simulated time has reached t.
void run_until(ns_t t);
// Runs the firmware until the codec has clocked at least `frames` frames in all (see
// frames_clocked()) or simulated time has reached t, whichever comes first; true if the
// frames were reached. Frames are clocked as each handed-over pair of buffers ends, so it
// returns right after the pair that reached the count. Splitting a run this way changes none
// of its results.
bool run_until_frames(std::uint64_t frames, ns_t t);
// Simulated time within which power-up reaches the stream's first frames (it takes
// microseconds): the bound callers give run_until_frames() for the start-up.
constexpr ns_t kStartUpLimit = kNsPerS / 100;
ns_t now();

// Adds a line to the events log at the present simulated time (host code, between run
// calls), for what the simulator itself observes.
void log_event(std::string_view name, std::string_view value);

// Board state for status displays and tests.
bool led_on();
bool sw1_pressed();
std::uint64_t frames_clocked();
// The time the codec stream last stopped, or -1 while it runs or has never run.
ns_t stream_stopped_at();

}  // namespace simboard
