// korva_sim: runs the korva_fx firmware from main on the simulated board, with scripted
// console input, SW1 presses and stream faults, and writes what the board put out.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "help_formatter.h"
#include "korva_sim/core/stop_signals.h"
#include "korva_sim/core/text.h"
#include "korva_sim/run/script.h"
#include "korva_sim/run/simulation.h"
#include "korva_sim/session/interactive.h"
#include "korva_sim/tour/tour.h"

namespace {

// The options as CLI11 leaves them: the settings it can store in the run's configuration
// directly, and the texts and flags that still have to be checked and converted.
struct Options {
    korva_sim::RunConfig config;
    std::string seconds;
    std::vector<std::string> types;
    std::vector<std::string> presses;
    std::vector<std::string> faults;
    std::vector<std::string> pass_cost_changes;
    std::string fail;
    long long pass_cost = config.pass_cost_ns;
    bool no_skip = false;
    bool realtime = false;
    bool interactive = false;
    bool batch = false;
    bool live = false;
    korva_sim::LiveOptions live_options;
    std::string tour_dir;
    bool tour_traces = false;
    bool no_frame_clock = false;
    int panel_port = -1;
    std::string panel_bind = "127.0.0.1";
    std::string site;
};

// The run's length and what arrives on the console line and at SW1.
void add_script_options(CLI::App& app, Options& o) {
    app.add_option("--seconds", o.seconds,
                   "Simulated run time from reset, in seconds (default 10, or the input's length "
                   "plus 1 s)")
        ->type_name("S");
    app.add_option("--type", o.types,
                   "T=TEXT: the bytes of TEXT arrive on the console line from T seconds on, back "
                   "to back at 115200 bit/s, after any text still on the line (texts go in the "
                   "order of their times); escapes \\r \\n \\t \\\\ \\xHH (repeatable)")
        ->type_name("T=TEXT");
    app.add_option("--press", o.presses,
                   "T[:HOLD]: SW1 held down from T seconds for HOLD seconds (default 0.1; "
                   "repeatable)")
        ->type_name("T[:HOLD]");
}

// CLI11's check of a path that must exist, for a value that is not empty: an empty one is
// refused later as every empty path is ("expected a path"), not as a file that is missing.
CLI::Validator unless_empty(const CLI::Validator& check) {
    return CLI::Validator(
        [check](std::string& value) { return value.empty() ? std::string() : check(value); },
        check.get_description());
}

// The files the run reads and writes.
void add_file_options(CLI::App& app, Options& o) {
    app.add_option("--console", o.config.console_path,
                   "Every byte the firmware sent on the console line, raw; - is standard output")
        ->type_name("PATH")
        ->capture_default_str();
    app.add_option("--events", o.config.events_path,
                   "Board events, one line each: TIME NAME VALUE (seconds with nine decimals)")
        ->type_name("PATH");
    app.add_option("--in", o.config.in_path,
                   "Audio file for the codec's input (any format libsndfile reads; the first "
                   "channel is the left input, the second the right; other rates are "
                   "converted). Without it, a built-in demo signal of 8 s")
        ->type_name("PATH")
        ->check(unless_empty(CLI::ExistingFile));
    app.add_option("--out", o.config.out_path,
                   "WAV file of what the codec played: 48000 Hz, two channels, 24-bit, frame k "
                   "the k-th frame clocked out after the stream started")
        ->type_name("PATH");
    app.add_option("--trace", o.config.trace_path,
                   "Value Change Dump of the board's pins in simulated time (1 ns): the LED, SW1, "
                   "the audio board's control line, the console's transmit and receive lines bit "
                   "by bit, the codec stream's word select; for PulseView, GTKWave or sigrok-cli")
        ->type_name("FILE.vcd");
    app.add_flag("--no-frame-clock", o.no_frame_clock,
                 "With --trace or --tour-traces: leave the codec stream's word select out of the "
                 "trace (two changes in every frame, most of a trace's size), for long runs");
}

// Stream faults, the cost of a main-loop pass, and whether quiet passes are skipped.
void add_fault_and_timing_options(CLI::App& app, Options& o) {
    app.add_option("--fail", o.fail, "ssi-open: opening the codec stream fails")
        ->type_name("WHAT")
        ->check(CLI::IsMember({"ssi-open"}));
    app.add_option("--fault", o.faults,
                   "ssi-writeread@T: the first stream hand-over at or after T fails; ssi-stop@T: "
                   "the stream stops at T as an underflow would (repeatable)")
        ->type_name("KIND@T");
    app.add_option("--pass-cost", o.pass_cost,
                   "Simulated nanoseconds one main-loop pass costs (a large value makes blocks "
                   "late, as a slow CPU would)")
        ->type_name("NS")
        ->capture_default_str()
        ->check(CLI::Range(1LL, 1'000'000'000LL));
    app.add_option("--pass-cost-at", o.pass_cost_changes,
                   "T=NS: from T seconds on, a main-loop pass costs NS nanoseconds (repeatable; "
                   "for a stretch of late blocks)")
        ->type_name("T=NS");
    app.add_flag("--no-skip", o.no_skip,
                 "Run every quiet main-loop pass instead of letting time jump over them (slower, "
                 "same results)");
}

// What paces the run: nothing, the wall clock, the terminal or an audio device.
void add_pacing_options(CLI::App& app, Options& o) {
    app.add_flag("--realtime", o.realtime, "Pace the run to the wall clock");
    app.add_flag("--interactive", o.interactive,
                 "The console on this terminal, paced to the wall clock, until Ctrl-] q (Ctrl-] h "
                 "for help); the default when standard input and output are a terminal and no "
                 "--type, --press, --in or --out is given");
    app.add_flag("--batch", o.batch, "Never interactive, even at a terminal")
        ->excludes("--interactive");
    auto* live = app.add_flag("--live", o.live,
                              "Clock the board by the audio device: a JACK client korva_sim "
                              "(jackd or PipeWire's JACK), else the sound system's default "
                              "device, at 48000 Hz; the capture is the codec's input unless --in "
                              "is given; runs until --seconds, the end of --in plus 1 s, Ctrl-] q "
                              "or Ctrl-C")
                     ->excludes("--realtime")
                     ->excludes("--pass-cost-at");
    app.add_flag(
           "--no-connect", [&o](std::int64_t) { o.live_options.connect = false; },
           "With --live on JACK: leave korva_sim's ports unconnected")
        ->needs(live);
    app.add_option("--period", o.live_options.period_frames,
                   "With --live: frames per period asked of a device that lets the client "
                   "choose (a JACK server sets its own)")
        ->type_name("FRAMES")
        ->capture_default_str()
        ->check(CLI::Range(16u, 2048u))
        ->needs(live);
}

// The runs of another kind: the tour through every mode and the front panel in the browser.
void add_tour_and_panel_options(CLI::App& app, Options& o) {
    app.add_option("--tour", o.tour_dir,
                   "DIR: run the input through each of the ten modes, each from its own power-up "
                   "with its key typed right after start-up (--type settings follow it), and "
                   "write each mode's WAV, console and events, spectrograms, impulse responses "
                   "and an index.html into DIR")
        ->type_name("DIR")
        ->excludes("--console")
        ->excludes("--events")
        ->excludes("--out")
        ->excludes("--realtime")
        ->excludes("--interactive")
        ->excludes("--live")
        ->excludes("--trace");
    app.add_flag("--tour-traces", o.tour_traces,
                 "With --tour: also write each mode's pin trace, NN-name.vcd (as --trace; about "
                 "1.6 MB a simulated second with the word select, a few hundred bytes without)")
        ->needs("--tour");

    app.add_option("--panel", o.panel_port,
                   "[PORT]: the board's front panel in the browser at http://127.0.0.1:PORT/ "
                   "(0: any free port; the address is printed), paced to the wall clock; runs "
                   "until Ctrl-C unless --seconds is given, the input playing in a loop")
        ->type_name("PORT")
        ->expected(0, 1)
        ->default_str("8080")
        ->check(CLI::Range(0, 65535))
        ->excludes("--interactive")
        ->excludes("--tour")
        ->excludes("--realtime");
    app.add_option("--panel-bind", o.panel_bind,
                   "ADDR: the address the front panel listens on (default 127.0.0.1, this "
                   "machine only; 0.0.0.0 lets anyone who can reach this machine drive the "
                   "board)")
        ->type_name("ADDR")
        ->needs("--panel");
    app.add_option("--site", o.site,
                   "DIR: with --panel, also serve the files of DIR (such as build/wasm/site, the "
                   "board running in the browser, at /index.html)")
        ->type_name("DIR")
        ->check(unless_empty(CLI::ExistingDirectory))
        ->needs("--panel");
}

// Declares every option of korva_sim on `app`, in the order the help lists them, with their
// values going into `o` (which must outlive the parsing).
void declare_options(CLI::App& app, Options& o) {
    app.set_version_flag("--version", "korva_sim 0.1");
    app.formatter(std::make_shared<korva_sim::HelpFormatter>());
    add_script_options(app, o);
    add_file_options(app, o);
    add_fault_and_timing_options(app, o);
    add_pacing_options(app, o);
    add_tour_and_panel_options(app, o);
}

// What CLI11 threw while parsing: --help and --version print and succeed; a mistake is one
// line on standard error and exit status 2.
int report_parse_error(const CLI::App& app, const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
        return app.exit(e);
    }
    // One line, whatever CLI11 put in its message or the option values hold.
    std::string message = e.what();
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    std::fprintf(stderr, "korva_sim: %s (run with --help for the options)\n",
                 korva_sim::printable(message).c_str());
    return 2;
}

// A run started by hand at a terminal is interactive, unless it is given work of its own:
// scripted keys or presses, or audio files (a live run plays and records them while the user
// listens), or it is the panel's.
bool is_interactive(const Options& o, bool panel) {
    if (o.interactive) {
        return true;
    }
    const bool scripted = !o.types.empty() || !o.presses.empty() ||
                          (!o.live && (!o.config.in_path.empty() || !o.config.out_path.empty()));
    return !o.batch && !scripted && !panel && korva_sim::stdio_is_terminal();
}

// The kind of the run, decided here once from the options (which CLI11 has already checked
// for the combinations that exclude each other).
korva_sim::RunKind decide_kind(const CLI::App& app, const Options& o) {
    namespace kind = korva_sim::kind;
    if (!o.tour_dir.empty()) {
        return kind::Tour{o.tour_dir, o.types, o.tour_traces};
    }
    const bool panel_asked = app.count("--panel") > 0;
    if (panel_asked) {
        kind::Panel panel{
            {o.panel_bind, static_cast<std::uint16_t>(o.panel_port < 0 ? 8080 : o.panel_port),
             o.site},
            std::nullopt};
        if (o.live) {
            panel.device = o.live_options;
        }
        return panel;
    }
    if (o.live) {
        return kind::Live{o.live_options, is_interactive(o, panel_asked)};
    }
    if (is_interactive(o, panel_asked)) {
        return kind::Interactive{};
    }
    return o.realtime ? korva_sim::RunKind(kind::Realtime{}) : kind::Offline{};
}

// The run's configuration from the parsed options; throws std::invalid_argument (or the
// parsers' own errors) with a one-line message on a value that does not parse.
korva_sim::RunConfig to_run_config(const CLI::App& app, const Options& o) {
    // An empty value is a mistake (a variable that was not set), never the same as leaving
    // the option out.
    for (const char* option :
         {"--console", "--events", "--out", "--tour", "--in", "--site", "--trace"}) {
        if (app.count(option) > 0 && app[option]->as<std::string>().empty()) {
            throw std::invalid_argument(std::string(option) + " '': expected a path");
        }
    }
    korva_sim::RunConfig config = o.config;
    if (app.count("--seconds") > 0) {
        config.duration = korva_sim::parse_seconds(o.seconds, "--seconds");
    }
    for (const auto& t : o.types) {
        config.typed.push_back(korva_sim::parse_type(t));
    }
    for (const auto& p : o.presses) {
        config.presses.push_back(korva_sim::parse_press(p));
    }
    for (const auto& f : o.faults) {
        config.faults.push_back(korva_sim::parse_fault(f));
    }
    for (const auto& c : o.pass_cost_changes) {
        config.pass_cost_changes.push_back(korva_sim::parse_pass_cost_change(c));
    }
    if (o.no_frame_clock && app.count("--trace") == 0 && !o.tour_traces) {
        throw std::invalid_argument("--no-frame-clock needs --trace or --tour-traces");
    }
    config.trace_frame_clock = !o.no_frame_clock;
    config.fail_ssi_open = o.fail == "ssi-open";
    config.pass_cost_ns = o.pass_cost;
    config.skip_quiet_passes = !o.no_skip;
    config.kind = decide_kind(app, o);
    return config;
}

// Runs what the options ask for: the tour, or one run.
void dispatch(const korva_sim::RunConfig& config) {
    if (const auto* tour = std::get_if<korva_sim::kind::Tour>(&config.kind)) {
        korva_sim::RunConfig base = config;
        base.kind = korva_sim::kind::Offline{};
        korva_sim::run_tour({tour->dir, base, tour->type_args, tour->traces});
        return;
    }
    korva_sim::run(config);
}

}  // namespace

int main(int argc, char** argv) {
    // SIGINT, SIGTERM and SIGHUP end any run as Ctrl-C does (stop_signals.h); a reader that
    // goes away (| head) is a write error like any other, reported and cleaned up.
    korva_sim::install_stop_signals();
    CLI::App app{
        "korva_sim: runs the korva_fx firmware on a simulated board in deterministic\n"
        "simulated time. The same options give byte-identical outputs."};
    Options options;
    declare_options(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return report_parse_error(app, e);
    }
    // A run ended by a stop signal has finished what it could (a stopped tour leaves DIR as
    // it was); its status names the signal.
    try {
        dispatch(to_run_config(app, options));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korva_sim: %s\n", korva_sim::printable(e.what()).c_str());
        return korva_sim::stop_signal() != 0 ? korva_sim::stop_status() : 2;
    }
    return korva_sim::stop_status();
}
