// One run of the firmware on the simulated board.
#include "korva_sim/run/simulation.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <variant>

#include "board_sim/board.h"
#include "korva_sim/audio/demo_signal.h"
#include "korva_sim/audio/input_audio.h"
#include "korva_sim/audio/input_reader.h"
#include "korva_sim/audio/output_writer.h"
#include "korva_sim/audio/wav_writer.h"
#include "korva_sim/core/codes.h"
#include "korva_sim/core/overloaded.h"
#include "korva_sim/core/stop_signals.h"
#include "korva_sim/core/text.h"
#include "korva_sim/core/time.h"
#include "korva_sim/files/job_pool.h"
#include "korva_sim/files/output_file.h"
#include "korva_sim/files/stdout_queue.h"
#include "korva_sim/panel/panel_run.h"
#include "korva_sim/run/codec_input.h"
#include "korva_sim/session/interactive.h"
#include "korva_sim/session/live.h"
#include "korva_sim/session/pacer.h"
#include "vcd_trace.h"

namespace korva_sim {

namespace {

constexpr ns_t kDefaultDuration = 10 * kNsPerS;
constexpr ns_t kRealtimeSlice = kNsPerS / 100;  // pacing step of a --realtime run
constexpr ns_t kProgressMin = 30 * kNsPerS;
// Longest stretch an offline run runs at once: the input read ahead of it, a stop signal
// looked for after it.
constexpr ns_t kStretch = kNsPerS;
// How far past the present a paced run's input is read ahead to find its end in time: more
// than a device's rings let the board run in one step.
constexpr ns_t kPacedReadAhead = 2 * kNsPerS;
// One run: its input, its outputs and the taps on the board, set up before the board runs so
// that bad input or an unwritable path fails before any work.
class Run {
  public:
    explicit Run(const RunConfig& config);
    void connect_board();
    void schedule_script();
    void run_board();
    void finish();

  private:
    CodecInput::Read input_source();
    std::uint64_t output_frame_bound() const;
    void console_byte(std::uint8_t byte);
    void event(ns_t t, std::string_view name, std::string_view value);
    void codec_input(std::uint64_t first, std::span<std::int32_t> frames);
    void codec_output(std::span<const std::int32_t> frames);
    void rethrow_sink_error() const;
    void run_to(ns_t t);
    std::optional<ns_t> known_end() const;
    std::optional<ns_t> end_by(ns_t horizon);
    PacedUntil paced_until();
    std::function<void()> after_each_stretch();
    void run_offline();
    void run_offline_stretches(ns_t step, const std::function<void()>& after_each);
    void run_realtime();
    void run_interactive_on(Pacer& pacer);
    void run_live(const kind::Live& live);
    void run_panel(const kind::Panel& panel);
    void end_live();

    // The sinks run inside the board, on the firmware's stack, which an exception must not
    // cross: the first failure is kept, later output dropped, and the run stops at the next
    // return from the board.
    template <typename Write>
    void guarded(Write&& write) {
        if (sink_error_) {
            return;
        }
        try {
            write();
        } catch (...) {
            sink_error_ = std::current_exception();
        }
    }

    // A paced run's standard output goes through a queue (stdout_queue.h) from the start of
    // the run until its end, on every way out.
    struct PacedStdout {
        ~PacedStdout() { stdout_queue::finish(); }
    };

    const RunConfig& config_;
    std::unique_ptr<LiveAudio> live_;
    std::unique_ptr<InputReader> reader_;
    InputAudio demo_;
    std::size_t demo_next_ = 0;
    std::optional<std::uint64_t> announced_;
    std::string input_note_;  // such as "converted from 44100 Hz to 48000 Hz"
    CodecInput input_;
    std::unique_ptr<OutputWriter> out_;
    OutputFile console_;
    std::unique_ptr<OutputFile> events_;
    std::unique_ptr<VcdTrace> trace_;
    std::unique_ptr<PanelRun> panel_;
    std::optional<PacedStdout> paced_stdout_;
    std::exception_ptr sink_error_;
    std::vector<PassCostChange> changes_;
    std::size_t next_change_ = 0;
};

Run::Run(const RunConfig& config)
    : config_(config),
      // The audio device first: without one, the run fails before it has written anything.
      live_(device_of(config.kind) != nullptr ? std::make_unique<LiveAudio>(*device_of(config.kind))
                                              : nullptr),
      input_(input_source(),
             config.fail_ssi_open ? CodecInput::Frames::counted_only : CodecInput::Frames::kept),
      console_(config.console_path) {
    if (!config.out_path.empty()) {
        out_ = std::make_unique<OutputWriter>(config.out_path, output_frame_bound());
    }
    if (!config.events_path.empty()) {
        events_ = std::make_unique<OutputFile>(config.events_path);
    }
    if (!config.trace_path.empty()) {
        trace_ = std::make_unique<VcdTrace>(config.trace_path, config.trace_frame_clock);
    }
    // The front panel is listening before the board runs, so that its address is known.
    if (const auto* panel = std::get_if<kind::Panel>(&config.kind)) {
        panel_ = std::make_unique<PanelRun>(panel->panel);
    }
    if (is_paced(config.kind)) {
        paced_stdout_.emplace();
        stdout_queue::start(request_stop);
    }
    changes_ = config.pass_cost_changes;
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const PassCostChange& a, const PassCostChange& b) { return a.at < b.at; });
}

// The input file (its first chunk read at once, so that a bad file fails here), or the demo
// signal. The firmware never reads the right input, and no output of a run shows it: it is
// not converted. A panel run plays its input in a loop (LoopingInput, codec_input.h).
CodecInput::Read Run::input_source() {
    if (config_.in_path.empty()) {
        demo_ = demo_input();
        announced_ = demo_.left.size();
    } else {
        reader_ = std::make_unique<InputReader>(config_.in_path, InputReader::Channels::left_only);
        announced_ = reader_->announced_frames();
        input_note_ = reader_->note();
    }
    CodecInput::Read read = [this](std::span<std::int32_t> frames) {
        if (reader_) {
            return reader_->read(frames);
        }
        std::size_t n = 0;
        for (; 2 * n < frames.size() && demo_next_ < demo_.left.size(); n++, demo_next_++) {
            frames[2 * n] = demo_.left[demo_next_];
            frames[2 * n + 1] = demo_.right[demo_next_];
        }
        return n;
    };
    if (!std::holds_alternative<kind::Panel>(config_.kind)) {
        return read;
    }
    // The demo signal is in memory already; a file starts again on the descriptor it has open.
    LoopingInput::Rewind rewind = [this] {
        demo_next_ = 0;
        return true;
    };
    std::uint64_t memory_frames = 0;
    if (reader_) {
        rewind = nullptr;  // a pipe or a FIFO plays once
        if (reader_->can_rewind()) {
            rewind = [this] { return reader_->rewind(); };
            memory_frames = kLoopInMemoryFrames;
        }
    }
    auto looping = std::make_shared<LoopingInput>(std::move(read), std::move(rewind),
                                                  printable(config_.in_path), memory_frames);
    return [looping](std::span<std::int32_t> frames) { return looping->read(frames); };
}

// A bound on the frames the run can clock out (twice the nominal rate, whatever clock the
// firmware sets up), which decides whether the WAV file may need 64-bit sizes: from the run's
// planned length, where its kind sizes for one. A run that ends only when it is ended, or an
// input whose length is not announced, has no bound; a file's announced length is a claim
// that can only be too long, since the reader stops there.
std::uint64_t Run::output_frame_bound() const {
    std::optional<ns_t> duration = config_.duration;
    if (!duration && sized_for_planned_length(config_.kind)) {
        if (!config_.in_path.empty() && announced_) {
            duration = frames_ns(*announced_) + kNsPerS;
        } else if (config_.in_path.empty() && ending_of(config_.kind) == Ending::kInputOrDefault) {
            duration = kDefaultDuration;
        }
    }
    if (!duration) {
        return kUnboundedFrames;
    }
    return 2 * static_cast<std::uint64_t>(*duration / kNsPerS + 1) * kSampleRateHz;
}

void Run::console_byte(std::uint8_t byte) {
    if (panel_) {
        panel_->console(byte);
    }
    guarded([&] {
        char ch = static_cast<char>(byte);
        console_.write(std::string_view(&ch, 1));
    });
}

void Run::event(ns_t t, std::string_view name, std::string_view value) {
    if (panel_) {
        panel_->event(t, name, value);
    }
    if (!events_) {
        return;
    }
    guarded([&] {
        std::string line = format_time(t);
        line += ' ';
        line += name;
        line += ' ';
        line += value;
        line += '\n';
        events_->write(line);
    });
}

// The codec hears the device's capture in a live run without an input file, else the input.
void Run::codec_input(std::uint64_t first, std::span<std::int32_t> frames) {
    if (live_ && config_.in_path.empty()) {
        live_->codec_input(first, frames);
    } else {
        guarded([&] { input_.fill(first, frames); });
    }
    if (panel_) {
        panel_->input(frames);
    }
}

void Run::codec_output(std::span<const std::int32_t> frames) {
    if (live_) {
        live_->codec_output(frames);
    }
    if (panel_) {
        panel_->output(frames);
    }
    if (out_) {
        guarded([&] { out_->write_frames(frames); });
    }
}

void Run::connect_board() {
    board_sim::set_console_sink([this](std::uint8_t byte) { console_byte(byte); });
    if (events_ || panel_) {
        board_sim::set_event_sink([this](board_sim::ns_t t, std::string_view name,
                                         std::string_view value) { event(t, name, value); });
    }
    board_sim::set_audio(
        [this](std::uint64_t first, std::span<std::int32_t> frames) { codec_input(first, frames); },
        [this](std::uint64_t, std::span<const std::int32_t> frames) { codec_output(frames); });
    if (trace_) {
        board_sim::set_pin_sink(
            [this](board_sim::ns_t t, board_sim::Pin pin, board_sim::Level level) {
                guarded([&] { trace_->change(t, pin, level, board_sim::pins_settled()); });
            },
            config_.trace_frame_clock);
    }
}

void Run::schedule_script() {
    for (const TypedText& typed : config_.typed) {
        board_sim::schedule_console_input(typed.at, typed.bytes);
    }
    for (const Press& press : config_.presses) {
        board_sim::schedule_press(press.at, press.hold);
    }
    if (config_.fail_ssi_open) {
        board_sim::fail_ssi_open();
    }
    for (const Fault& fault : config_.faults) {
        if (fault.kind == FaultKind::ssi_writeread) {
            board_sim::schedule_ssi_writeread_fault(fault.at);
        } else {
            board_sim::schedule_ssi_stop(fault.at);
        }
    }
}

void Run::rethrow_sink_error() const {
    if (sink_error_) {
        std::rethrow_exception(sink_error_);
    }
}

// Runs to t, changing the pass cost at the times asked for on the way.
void Run::run_to(ns_t t) {
    for (; next_change_ < changes_.size() && changes_[next_change_].at <= t; next_change_++) {
        board_sim::run_until(changes_[next_change_].at);
        board_sim::set_pass_cost(changes_[next_change_].pass_cost_ns);
    }
    board_sim::run_until(t);
    rethrow_sink_error();
}

// The run of its kind: run apart from the clock, or paced as it goes.
void Run::run_board() {
    board_sim::power_on();
    std::visit(
        Overloaded{
            [this](const kind::Offline&) { run_offline(); },
            [this](const kind::Realtime&) { run_realtime(); },
            [this](const kind::Interactive&) {
                WallClockPacer wall_clock(kWallClockSlice, [this](ns_t t) { run_to(t); });
                run_interactive_on(wall_clock);
            },
            [this](const kind::Live& live) { run_live(live); },
            [this](const kind::Panel& panel) { run_panel(panel); },
            [](const kind::Tour&) { throw std::logic_error("a tour's runs are run by run_tour"); }},
        config_.kind);
}

// The end of the run as far as it is known: --seconds; else, by the kind's ending, the input
// file's length plus 1 s once its end has been read, or 10 s for the demo signal.
std::optional<ns_t> Run::known_end() const {
    if (config_.duration) {
        return config_.duration;
    }
    const Ending ending = ending_of(config_.kind);
    if (ending == Ending::kWhenEnded) {
        return std::nullopt;
    }
    if (config_.in_path.empty()) {
        return ending == Ending::kInputOrDefault ? std::optional<ns_t>(kDefaultDuration)
                                                 : std::nullopt;
    }
    if (const auto frames = input_.length()) {
        return frames_ns(*frames) + kNsPerS;
    }
    return std::nullopt;
}

// The end of the run once the input has been read ahead to `horizon` where its end decides
// (a pipe or a FIFO is read once, so its length is learned only as it is read).
std::optional<ns_t> Run::end_by(ns_t horizon) {
    const bool to_input_end = !config_.duration && !config_.in_path.empty() &&
                              ending_of(config_.kind) != Ending::kWhenEnded;
    if (to_input_end && !input_.length()) {
        input_.read_ahead(static_cast<std::uint64_t>(static_cast<unsigned __int128>(horizon) *
                                                     kSampleRateHz / kNsPerS) +
                          1);
    }
    return known_end();
}

// A paced run's end, known before each stretch: the input read ahead of the present.
PacedUntil Run::paced_until() {
    return [this] { return end_by(board_sim::now() + kPacedReadAhead); };
}

// After each stretch of a paced run: a failed output ends it, the console goes out.
std::function<void()> Run::after_each_stretch() {
    return [this] {
        rethrow_sink_error();
        console_.flush();
    };
}

// An offline run goes in stretches, reading its input ahead of them, so that a stop signal
// ends it within one; a long one shows how far it has got, on one line updated in place.
void Run::run_offline() {
    // For the progress line: the run's length, or what the input's header announces.
    const ns_t expected = known_end().value_or(frames_ns(announced_.value_or(0)) + kNsPerS);
    if (expected <= kProgressMin || ::isatty(STDERR_FILENO) == 0) {
        run_offline_stretches(kStretch, nullptr);
        return;
    }
    Progress progress("run", static_cast<int>((expected + kNsPerS - 1) / kNsPerS));
    run_offline_stretches(kNsPerS, [&progress] { progress.step("simulated seconds"); });
    progress.finish(Progress::End::keep);
}

// Runs stretches of `step` (the last one up to the end) until the end or a stop signal.
void Run::run_offline_stretches(ns_t step, const std::function<void()>& after_each) {
    for (ns_t t = 0;;) {
        const std::optional<ns_t> end = known_end();
        if ((end && t >= *end) || stop_requested()) {
            return;
        }
        const std::optional<ns_t> next_end = end_by(t + step);
        t = next_end ? std::min(*next_end, t + step) : t + step;
        run_to(t);
        if (after_each) {
            after_each();
        }
    }
}

// The offline run paced to the wall clock in slices.
void Run::run_realtime() {
    WallClockPacer wall_clock(kRealtimeSlice, [this](ns_t t) { run_to(t); });
    PacedSession session;
    session.after_each = after_each_stretch();
    run_paced(wall_clock, paced_until(), session);
}

// The console on the terminal; a console file other than standard output gets a copy.
void Run::run_interactive_on(Pacer& pacer) {
    std::function<void(std::uint8_t)> copy;
    if (config_.console_path != "-") {
        copy = [this](std::uint8_t byte) { console_byte(byte); };
    }
    run_interactive(paced_until(), copy, pacer);
    rethrow_sink_error();
}

// Clocked by the sound device, with the console on the terminal or not.
void Run::run_live(const kind::Live& live) {
    if (live.interactive) {
        run_interactive_on(*live_);
    } else {
        PacedSession session;
        session.after_each = after_each_stretch();
        run_paced(*live_, paced_until(), session);
    }
    end_live();
}

// The front panel drives the run, paced by the device or by the wall clock.
void Run::run_panel(const kind::Panel& panel) {
    WallClockPacer wall_clock(kWallClockSlice, [this](ns_t t) { run_to(t); });
    Pacer& pacer = panel.device ? static_cast<Pacer&>(*live_) : wall_clock;
    panel_->run(config_.duration, pacer, after_each_stretch());
    if (panel.device) {
        end_live();
    }
}

void Run::end_live() {
    live_->stop();
    std::fprintf(stderr, "korva_sim: %s\n", live_->summary().c_str());
}

// Every output is written out before any is moved into place, so that a failure leaves none
// of them behind.
//
// A paced run's standard output has had what the run wrote while its reader kept reading: the
// bytes dropped are counted in the events log and on standard error. A failed write to it
// (its reader has gone) stopped the run: its outputs are finalised all the same, and then the
// failure is the run's error.
void Run::finish() {
    stdout_queue::run_ended();
    console_.finish();
    if (paced_stdout_) {
        stdout_queue::drain();
        if (const std::uint64_t dropped = stdout_queue::dropped();
            dropped > 0 && stdout_queue::error() == 0) {
            board_sim::log_event("stdout", "dropped " + std::to_string(dropped));
        }
    }
    if (events_) {
        events_->finish();
    }
    if (trace_) {
        trace_->finish(board_sim::now());
    }
    if (out_) {
        out_->commit();
    }
    if (events_) {
        events_->commit();
    }
    if (trace_) {
        trace_->commit();
    }
    console_.commit();
    if (paced_stdout_) {
        paced_stdout_.reset();  // the queue's last bytes written, or dropped
        if (const int err = stdout_queue::error(); err != 0) {
            throw std::runtime_error(std::string("standard output: cannot write: ") +
                                     std::strerror(err));
        }
        if (const std::uint64_t dropped = stdout_queue::dropped(); dropped > 0) {
            std::fprintf(stderr,
                         "korva_sim: standard output: %llu bytes dropped (its reader did not keep "
                         "up with the run)\n",
                         static_cast<unsigned long long>(dropped));
        }
    }

    // Said once the run has succeeded, so that a failure is its one line.
    if (!input_note_.empty()) {
        std::fprintf(stderr, "korva_sim: %s: %s\n", printable(config_.in_path).c_str(),
                     input_note_.c_str());
    }

    // The firmware has no watchdog: a stream that stopped for good is its own outcome, not a
    // failure of the run, but worth a word.
    if (const ns_t stopped = board_sim::stream_stopped_at(); stopped >= 0) {
        std::fprintf(stderr, "korva_sim: the stream stopped at %s s and did not restart\n",
                     format_time(stopped).c_str());
    }
}

}  // namespace

void run(const RunConfig& config) {
    board_sim::Options options;
    options.pass_cost_ns = config.pass_cost_ns;
    options.skip_quiet_passes = config.skip_quiet_passes;
    board_sim::configure(options);

    // Two outputs on one file would leave one of them, or a mix: refused before anything is
    // written. The input is not among them: it is read before the output replaces it.
    check_distinct_outputs({{"--out", config.out_path},
                            {"--console", config.console_path},
                            {"--events", config.events_path},
                            {"--trace", config.trace_path}});

    Run run(config);
    run.connect_board();
    run.schedule_script();
    run.run_board();
    run.finish();
}

}  // namespace korva_sim
