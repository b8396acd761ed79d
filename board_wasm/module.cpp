// The WebAssembly module's exports: the simulated board with the firmware, clocked by its
// caller (sim/web/board-core.js, the only code that calls them). Each call to korva_render
// clocks a given number of codec frames: their input is taken from the input buffer and what
// the codec sent in them lands in the output buffer, so that the same input and script give
// exactly the codes an offline korva_sim run gives for the same frames. The time before the
// stream's first frame (the start-up) passes inside the first call.
//
// On request (korva_trace) the module keeps the trace of the board's pins over the last seconds
// of the run, as korva_sim --trace writes it for the whole run (korva_sim/run/pin_vcd.h): the
// changes in order of time, those older than the window dropped as the run goes, with the
// levels they leave, so that its memory is bounded by the window (about 1.5 MB a second with
// the word select, a few hundred bytes without). korva_trace_vcd writes the window as a Value
// Change Dump whose first time is the window's start, with every pin's level there.
//
// Times cross the boundary as doubles of nanoseconds (exact below 2^53 ns, about 104 days), so
// that no export takes a 64-bit integer.
//
// Contexts: called by the module's host (a page, a worklet or node), one call at a time, from
// the board's context (never from inside the firmware).
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board_sim/board.h"
#include "korva_sim/audio/demo_signal.h"
#include "korva_sim/audio/input_audio.h"
#include "korva_sim/core/codes.h"
#include "korva_sim/core/time.h"
#include "korva_sim/run/pin_vcd.h"

#define KORVA_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

using board_sim::ns_t;

// Frames one render call may clock at most (the caller splits larger requests).
constexpr std::size_t kMaxFrames = 8192;
// Frames a render may clock beyond its nominal time (a pair of hand-overs), after the board's
// start-up or while the stream runs.
constexpr std::uint64_t kSlackFrames = 64;

std::int32_t g_input[2 * kMaxFrames];
std::int32_t g_output[2 * kMaxFrames];
std::vector<std::uint8_t> g_bytes;  // bytes handed in: typed text

struct Run {
    bool powered = false;
    bool rendered = false;         // a render has run the board
    std::uint64_t requested = 0;   // codec frames whose input has been given
    std::vector<std::int32_t> in;  // input of frames in_first .. requested - 1
    std::uint64_t in_first = 0;
    std::vector<std::int32_t> out;    // output clocked, not yet returned
    std::uint64_t missing_input = 0;  // frames the codec clocked before their input was given
    std::vector<std::uint8_t> console;
    std::string events;  // lines "T_NS NAME VALUE\n"
};

Run g_run;

// The pins' trace over the last `span` of simulated time.
struct TraceWindow {
    bool on = false;
    bool frame_clock = true;
    ns_t span = 0;
    korva_sim::PinOrder order;
    std::deque<korva_sim::PinChange> kept;  // in order, from `start` on
    ns_t start = 0;
    std::array<std::optional<board_sim::Level>, board_sim::kPinCount> levels;  // at `start`
    std::string vcd;
};

TraceWindow g_trace;

// Drops the changes before the window's start, keeping the levels they leave.
void trim_trace() {
    TraceWindow& w = g_trace;
    w.start = std::max(w.start, board_sim::now() - w.span);
    while (!w.kept.empty() && w.kept.front().t < w.start) {
        w.levels[static_cast<std::size_t>(w.kept.front().pin)] = w.kept.front().level;
        w.kept.pop_front();
    }
}

void pin_change(ns_t t, board_sim::Pin pin, board_sim::Level level) {
    TraceWindow& w = g_trace;
    const ns_t settled = board_sim::pins_settled();
    if (w.order.add({t, pin, level})) {
        w.order.take_before(settled,
                            [](const korva_sim::PinChange& c) { g_trace.kept.push_back(c); });
    }
    trim_trace();
}

korva_sim::InputAudio& demo() {
    static korva_sim::InputAudio audio = korva_sim::demo_input();
    return audio;
}

void codec_input(std::uint64_t first, std::span<std::int32_t> frames) {
    Run& r = g_run;
    const std::size_t n = frames.size() / 2;
    for (std::size_t k = 0; k < n; k++) {
        const std::uint64_t f = first + k;
        if (f >= r.in_first && f < r.in_first + r.in.size() / 2) {
            const std::size_t at = static_cast<std::size_t>(2 * (f - r.in_first));
            frames[2 * k] = r.in[at];
            frames[2 * k + 1] = r.in[at + 1];
        } else {
            r.missing_input++;
        }
    }
    // Frames the codec has taken are no longer needed.
    const std::uint64_t taken = std::min<std::uint64_t>(first + n, r.in_first + r.in.size() / 2);
    if (taken > r.in_first) {
        r.in.erase(r.in.begin(),
                   r.in.begin() + static_cast<std::ptrdiff_t>(2 * (taken - r.in_first)));
        r.in_first = taken;
    }
}

void codec_output(std::span<const std::int32_t> frames) {
    for (const std::int32_t word : frames) {
        g_run.out.push_back(korva_sim::code_of_word(word));
    }
}

}  // namespace

// ---- Set-up ------------------------------------------------------------------------------

// Board options before power-on: the main loop's pass cost (ns; 0 keeps the default).
KORVA_EXPORT(korva_configure) void korva_configure(double pass_cost_ns) {
    board_sim::Options options;
    if (pass_cost_ns > 0) {
        options.pass_cost_ns = static_cast<ns_t>(pass_cost_ns);
    }
    board_sim::configure(options);
    board_sim::set_console_sink([](std::uint8_t byte) { g_run.console.push_back(byte); });
    board_sim::set_event_sink([](ns_t t, std::string_view name, std::string_view value) {
        std::string& e = g_run.events;
        e += std::to_string(t);
        e += ' ';
        e += name;
        e += ' ';
        e += value;
        e += '\n';
    });
    board_sim::set_audio(
        [](std::uint64_t first, std::span<std::int32_t> frames) { codec_input(first, frames); },
        [](std::uint64_t, std::span<const std::int32_t> frames) { codec_output(frames); });
}

// Keeps the pins' trace of the last `seconds` of the run from power-on (before it), with the
// codec's word select unless `frame_clock` is 0.
KORVA_EXPORT(korva_trace) void korva_trace(double seconds, std::int32_t frame_clock) {
    TraceWindow& w = g_trace;
    w.on = true;
    w.frame_clock = frame_clock != 0;
    w.span = static_cast<ns_t>(seconds * static_cast<double>(board_sim::kNsPerS));
    board_sim::set_pin_sink(pin_change, w.frame_clock);
}

KORVA_EXPORT(korva_power_on) void korva_power_on() {
    if (!g_run.powered) {
        g_run.powered = true;
        board_sim::power_on();
    }
}

// ---- Buffers -----------------------------------------------------------------------------

KORVA_EXPORT(korva_input) std::int32_t* korva_input() {
    return g_input;
}
KORVA_EXPORT(korva_output) std::int32_t* korva_output() {
    return g_output;
}
KORVA_EXPORT(korva_max_frames) std::uint32_t korva_max_frames() {
    return kMaxFrames;
}
// Room for `size` bytes to hand in (typed text), valid until the next call of this export.
KORVA_EXPORT(korva_bytes) std::uint8_t* korva_bytes(std::uint32_t size) {
    g_bytes.assign(size, 0);
    return g_bytes.data();
}

// ---- Script and interaction --------------------------------------------------------------

// The bytes last placed by korva_bytes arrive on the console line from t.
KORVA_EXPORT(korva_type_at) void korva_type_at(double t_ns) {
    board_sim::schedule_console_input(static_cast<ns_t>(t_ns),
                                      std::string(g_bytes.begin(), g_bytes.end()));
}
KORVA_EXPORT(korva_press_at) void korva_press_at(double t_ns, double hold_ns) {
    board_sim::schedule_press(static_cast<ns_t>(t_ns), static_cast<ns_t>(hold_ns));
}
KORVA_EXPORT(korva_sw1) void korva_sw1(std::int32_t down) {
    board_sim::schedule_sw1(board_sim::now(), down != 0);
}
// A hold of SW1 begins (down) or ends at t, not before now.
KORVA_EXPORT(korva_sw1_at) void korva_sw1_at(std::int32_t down, double t_ns) {
    board_sim::schedule_sw1(std::max(board_sim::now(), static_cast<ns_t>(t_ns)), down != 0);
}
// Stream faults, as korva_sim's --fail ssi-open (kind 0, before power-on) and --fault
// ssi-writeread@T (1) and ssi-stop@T (2).
KORVA_EXPORT(korva_fault) void korva_fault(std::int32_t kind, double t_ns) {
    if (kind == 0) {
        board_sim::fail_ssi_open();
    } else if (kind == 1) {
        board_sim::schedule_ssi_writeread_fault(static_cast<ns_t>(t_ns));
    } else if (kind == 2) {
        board_sim::schedule_ssi_stop(static_cast<ns_t>(t_ns));
    }
}

// ---- Running -----------------------------------------------------------------------------

// Clocks `frames` more codec frames, their input (interleaved) in korva_input(); their output
// lands in korva_output(). Frames the stream did not clock (it stopped, or never started)
// read as zeros and their input is dropped. Returns the frames the codec clocked.
KORVA_EXPORT(korva_render) std::uint32_t korva_render(std::uint32_t frames) {
    Run& r = g_run;
    frames = std::min<std::uint32_t>(frames, kMaxFrames);
    r.in.insert(r.in.end(), g_input, g_input + 2 * frames);
    r.requested += frames;
    const std::uint64_t before = board_sim::frames_clocked();
    // The codec clocks a pair of hand-overs (32 frames) at once: the run goes to the pair that
    // reaches 31 frames before the end of the input given, so that no frame is clocked before
    // its input is there. While the pairs end on multiples of 32 (the stream has not stopped
    // part-way through a pair) and renders are multiples of 32, that pair ends at the input's
    // end; otherwise the rest of the frames follow in the next render.
    const std::uint64_t run_to = r.requested > 31 ? r.requested - 31 : r.requested;
    bool reached = true;
    if (r.powered && before < run_to) {
        // The frame count ends the run while the stream runs; the time limit is for a stream
        // that has not started (the start-up comes first) or stands still (time passes as the
        // caller's frames do).
        const bool running = before > 0 && board_sim::stream_stopped_at() < 0;
        ns_t limit = board_sim::now() + korva_sim::frames_ns(frames);
        if (!r.rendered) {
            limit += board_sim::kStartUpLimit + korva_sim::frames_ns(kSlackFrames);
        } else if (running) {
            limit = board_sim::now() + korva_sim::frames_ns(run_to - before + kSlackFrames);
        }
        r.rendered = true;
        reached = board_sim::run_until_frames(run_to, limit);
    }
    // Output in order of frames; frames the codec has not sent yet are silence.
    const std::size_t have = std::min<std::size_t>(r.out.size() / 2, frames);
    std::copy_n(r.out.begin(), 2 * have, g_output);
    std::fill(g_output + 2 * have, g_output + 2 * frames, 0);
    r.out.erase(r.out.begin(), r.out.begin() + static_cast<std::ptrdiff_t>(2 * have));
    if (!reached) {
        // The stream stood still for part of the time: the input of the frames of that time
        // is heard by no one (the newest frames given are dropped), and the frame numbers of
        // the codec and of the caller part by them.
        const std::uint64_t clocked = board_sim::frames_clocked() - before;
        const std::uint64_t missed = frames > clocked ? frames - clocked : 0;
        const std::size_t drop = std::min<std::size_t>(r.in.size(), 2 * missed);
        r.in.erase(r.in.end() - static_cast<std::ptrdiff_t>(drop), r.in.end());
        r.requested -= drop / 2;
    }
    return static_cast<std::uint32_t>(have);
}

KORVA_EXPORT(korva_now_ns) double korva_now_ns() {
    return static_cast<double>(board_sim::now());
}
KORVA_EXPORT(korva_frames_clocked) double korva_frames_clocked() {
    return static_cast<double>(board_sim::frames_clocked());
}
KORVA_EXPORT(korva_missing_input) double korva_missing_input() {
    return static_cast<double>(g_run.missing_input);
}

// ---- Outputs and state -------------------------------------------------------------------

// Console bytes and events-log lines since the last clear.
KORVA_EXPORT(korva_console_data) const std::uint8_t* korva_console_data() {
    return g_run.console.data();
}
KORVA_EXPORT(korva_console_size) std::uint32_t korva_console_size() {
    return static_cast<std::uint32_t>(g_run.console.size());
}
KORVA_EXPORT(korva_console_clear) void korva_console_clear() {
    g_run.console.clear();
}
KORVA_EXPORT(korva_events_data) const char* korva_events_data() {
    return g_run.events.data();
}
KORVA_EXPORT(korva_events_size) std::uint32_t korva_events_size() {
    return static_cast<std::uint32_t>(g_run.events.size());
}
KORVA_EXPORT(korva_events_clear) void korva_events_clear() {
    g_run.events.clear();
}

// The trace of the window up to now as a Value Change Dump: its bytes at korva_trace_vcd(), as
// many as korva_trace_size(), valid until the next call of korva_trace_vcd. The bits of a byte
// still going out are in it. Empty without korva_trace.
KORVA_EXPORT(korva_trace_vcd) const char* korva_trace_vcd() {
    TraceWindow& w = g_trace;
    w.vcd.clear();
    if (!w.on) {
        return w.vcd.data();
    }
    trim_trace();
    korva_sim::VcdWriter writer(w.frame_clock, w.start);
    for (std::size_t i = 0; i < w.levels.size(); i++) {
        if (w.levels[i]) {
            writer.change({w.start, static_cast<board_sim::Pin>(i), *w.levels[i]});
        }
    }
    for (const korva_sim::PinChange& c : w.kept) {
        writer.change(c);
    }
    korva_sim::PinOrder waiting = w.order;
    waiting.take_all([&writer](const korva_sim::PinChange& c) { writer.change(c); });
    writer.finish(board_sim::now());
    w.vcd = std::move(writer.text());
    return w.vcd.data();
}
KORVA_EXPORT(korva_trace_size) std::uint32_t korva_trace_size() {
    return static_cast<std::uint32_t>(g_trace.vcd.size());
}

KORVA_EXPORT(korva_led) std::int32_t korva_led() {
    return board_sim::led_on() ? 1 : 0;
}
KORVA_EXPORT(korva_sw1_pressed) std::int32_t korva_sw1_pressed() {
    return board_sim::sw1_pressed() ? 1 : 0;
}
KORVA_EXPORT(korva_mode) std::uint32_t korva_mode() {
    return board_sim::mode();
}
KORVA_EXPORT(korva_param) std::uint32_t korva_param(std::uint32_t i) {
    return board_sim::parameter(i);
}
KORVA_EXPORT(korva_mode_count) std::uint32_t korva_mode_count() {
    return board_sim::mode_count();
}
// Mode m's name as the firmware's mode table gives it: its bytes at korva_mode_name(m), as
// many as korva_mode_name_size(m).
KORVA_EXPORT(korva_mode_name) const char* korva_mode_name(std::uint32_t m) {
    return board_sim::mode_name(m).data();
}
KORVA_EXPORT(korva_mode_name_size) std::uint32_t korva_mode_name_size(std::uint32_t m) {
    return static_cast<std::uint32_t>(board_sim::mode_name(m).size());
}

// ---- The demo signal ---------------------------------------------------------------------

KORVA_EXPORT(korva_demo_frames) std::uint32_t korva_demo_frames() {
    return static_cast<std::uint32_t>(demo().left.size());
}
// Frames first .. first + frames - 1 of the demo signal into korva_output(), interleaved;
// zeros past its end.
KORVA_EXPORT(korva_demo_fill) void korva_demo_fill(std::uint32_t first, std::uint32_t frames) {
    const korva_sim::InputAudio& audio = demo();
    frames = std::min<std::uint32_t>(frames, kMaxFrames);
    for (std::uint32_t k = 0; k < frames; k++) {
        const std::size_t f = std::size_t{first} + k;
        const bool in = f < audio.left.size();
        g_output[2 * k] = in ? audio.left[f] : 0;
        g_output[2 * k + 1] = in ? audio.right[f] : 0;
    }
}
