// korva_sim: runs the korva_fx firmware from main on the simulated board, with scripted
// console input, SW1 presses and stream faults, and writes what the board put out.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "interactive.h"
#include "simulation.h"
#include "tour.h"

// Turns the command line into a RunConfig and hands it to a tour, or to a single run that may be
// interactive. Options with a plain value are bound straight to the configuration, while those
// with their own syntax are collected as text and converted once the whole line has been accepted.
// The order matters: parsing comes first, then conversion, then the choice of tour or run, and the
// interactive default is settled last because it depends on which options were given. Errors
// become one line on standard error and exit status 2.
int main(int argc, char** argv) {
    CLI::App app{
        "korva_sim: runs the korva_fx firmware on a simulated board in deterministic simulated "
        "time.\nThe same options give byte-identical outputs."};
    app.set_version_flag("--version", "korva_sim 0.1");

    // The options hold references to this object and the locals below, so these must outlive the
    // parse. A field whose option is absent keeps its default.
    korva_sim::RunConfig config;
    std::string seconds;
    std::vector<std::string> types;
    std::vector<std::string> presses;
    std::vector<std::string> faults;
    std::vector<std::string> pass_cost_changes;
    std::string fail;
    // Starts from the configuration's own default, so that the help text shows that value and
    // leaving the option out changes nothing.
    long long pass_cost = config.pass_cost_ns;
    bool no_skip = false;

    app.add_option("--seconds", seconds,
                   "Simulated run time from reset, in seconds (default 10, or the input's length "
                   "plus 1 s)")
        ->type_name("S");
    app.add_option("--type", types,
                   "T=TEXT: the bytes of TEXT arrive on the console line from T seconds on, back "
                   "to back at 115200 bit/s; escapes \\r \\n \\t \\\\ \\xHH (repeatable)")
        ->type_name("T=TEXT");
    app.add_option("--press", presses,
                   "T[:HOLD]: SW1 held down from T seconds for HOLD seconds (default 0.1; "
                   "repeatable)")
        ->type_name("T[:HOLD]");
    app.add_option("--console", config.console_path,
                   "Every byte the firmware sent on the console line, raw; - is standard output")
        ->type_name("PATH")
        ->capture_default_str();
    app.add_option("--events", config.events_path,
                   "Board events, one line each: TIME NAME VALUE (seconds with nine decimals)")
        ->type_name("PATH");
    // The existence check runs during parsing, so a mistyped path is refused before any simulation
    // starts.
    app.add_option("--in", config.in_path,
                   "Audio file for the codec's input (any format libsndfile reads; the first "
                   "channel is the left input, the second the right; other rates are "
                   "converted). Without it, a built-in demo signal of 8 s")
        ->type_name("PATH")
        ->check(CLI::ExistingFile);
    app.add_option("--out", config.out_path,
                   "WAV file of what the codec played: 48000 Hz, two channels, 24-bit, frame k "
                   "the k-th frame clocked out after the stream started")
        ->type_name("PATH");
    // Only one word passes the check, so after parsing the text is either empty or exactly
    // ssi-open.
    app.add_option("--fail", fail, "ssi-open: opening the codec stream fails")
        ->type_name("WHAT")
        ->check(CLI::IsMember({"ssi-open"}));
    app.add_option("--fault", faults,
                   "ssi-writeread@T: the first stream hand-over at or after T fails; ssi-stop@T: "
                   "the stream stops at T as an underflow would (repeatable)")
        ->type_name("KIND@T");
    // The range ends at one simulated second per pass and excludes zero and negative costs.
    app.add_option("--pass-cost", pass_cost,
                   "Simulated nanoseconds one main-loop pass costs (a large value makes blocks "
                   "late, as a slow CPU would)")
        ->type_name("NS")
        ->capture_default_str()
        ->check(CLI::Range(1LL, 1'000'000'000LL));
    app.add_option("--pass-cost-at", pass_cost_changes,
                   "T=NS: from T seconds on, a main-loop pass costs NS nanoseconds (repeatable; "
                   "for a stretch of late blocks)")
        ->type_name("T=NS");
    app.add_flag("--no-skip", no_skip,
                 "Run every quiet main-loop pass instead of letting time jump over them (slower, "
                 "same results)");
    app.add_flag("--realtime", config.realtime, "Pace the run to the wall clock");
    app.add_flag("--interactive", config.interactive,
                 "The console on this terminal, paced to the wall clock, until Ctrl-] q (Ctrl-] h "
                 "for help); the default when standard input and output are a terminal and no "
                 "--type, --press, --in or --out is given");
    // Batch and interactive contradict each other, so giving both is a parse error and not a
    // matter of which comes last.
    bool batch = false;
    app.add_flag("--batch", batch, "Never interactive, even at a terminal")
        ->excludes("--interactive");
    // The excluded options name single outputs or pace a single run, while a tour writes a set of
    // files per mode into its directory. Input, typing and fault options can still be combined
    // with it.
    std::string tour_dir;
    app.add_option("--tour", tour_dir,
                   "DIR: run the input through each of the ten modes, each from its own power-up "
                   "with its key typed right after start-up (--type settings follow it), and "
                   "write each mode's WAV, console and events, spectrograms, impulse responses "
                   "and an index.html into DIR")
        ->type_name("DIR")
        ->excludes("--console")
        ->excludes("--events")
        ->excludes("--out")
        ->excludes("--realtime")
        ->excludes("--interactive");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports --help and --version by throwing, with exit code 0. Those go to
        // app.exit, which prints the requested text; real errors fall through to the single-line
        // form.
        if (e.get_exit_code() == 0) {
            return app.exit(e);
        }
        // One line, whatever CLI11 put in its message.
        std::string message = e.what();
        for (char& ch : message) {
            if (ch == '\n' || ch == '\r') {
                ch = ' ';
            }
        }
        std::fprintf(stderr, "korva_sim: %s (run with --help for the options)\n", message.c_str());
        return 2;
    }

    try {
        // An empty string means the option was not given. The duration is then left as it was, so
        // the run can choose its own length.
        if (!seconds.empty()) {
            config.duration = korva_sim::parse_seconds(seconds, "--seconds");
        }
        // The order on the command line is kept in each list. A malformed item that throws a
        // standard exception ends the program with status 2 before any run begins.
        for (const auto& t : types) {
            config.typed.push_back(korva_sim::parse_type(t));
        }
        for (const auto& p : presses) {
            config.presses.push_back(korva_sim::parse_press(p));
        }
        for (const auto& f : faults) {
            config.faults.push_back(korva_sim::parse_fault(f));
        }
        for (const auto& c : pass_cost_changes) {
            config.pass_cost_changes.push_back(korva_sim::parse_pass_cost_change(c));
        }
        config.fail_ssi_open = fail == "ssi-open";
        config.pass_cost_ns = pass_cost;
        // The option is phrased as a negative and the field as a positive, so skipping stays on
        // unless --no-skip is given.
        config.skip_quiet_passes = !no_skip;
        // A tour returns before the terminal check, so starting one by hand at a terminal does not
        // make it interactive. It receives the --type texts as typed as well as their parsed form
        // in config.
        if (!tour_dir.empty()) {
            korva_sim::run_tour({tour_dir, config, types});
            return 0;
        }
        // A run started by hand at a terminal is interactive, unless it is given work of its
        // own: scripted keys or presses, or audio files.
        bool scripted = !types.empty() || !presses.empty() || !config.in_path.empty() ||
                        !config.out_path.empty();
        // This can only switch interactive on: an explicit --interactive holds even with scripted
        // input. For example, --press 2 at a terminal gives an ordinary run, while --seconds 5
        // alone gives an interactive one.
        if (!batch && !scripted && korva_sim::stdio_is_terminal()) {
            config.interactive = true;
        }
        // An interactive session is paced to the wall clock even without --realtime.
        config.realtime = config.realtime || config.interactive;
        korva_sim::run(config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korva_sim: %s\n", e.what());
        return 2;
    }
    return 0;
}
