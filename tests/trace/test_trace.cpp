// The trace of the board's pins (--trace) checked by tools no one here wrote: sigrok-cli reads
// the Value Change Dump, and its UART decoder, at the terminal's 115200 bit/s, gives back from
// the transmit line every byte of the console file and from the receive line every byte typed.
// The LED, SW1 and the control line change exactly where the events log says; the word select
// falls once in each frame the codec clocked. Tracing changes no other output, and the same
// run gives the same trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_sim.h"

extern char** environ;

namespace {

using korva_test::Event;
using korva_test::read_file;
using korva_test::run_sim;
using korva_test::ScratchDir;
using korva_test::SimResult;

// ---- The trace as a reader sees it ----------------------------------------------------------

// One value change of a signal: its time and its new value ('0', '1', 'z' or 'x').
struct Change {
    std::int64_t t;
    char value;
    bool operator==(const Change&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Change& c) {
    return os << c.t << ":" << c.value;
}

// A Value Change Dump read plainly: the signals by name, with their changes in the order of
// the file; the initial values (in $dumpvars) are changes at time 0. Times must never go back.
struct Vcd {
    std::map<std::string, std::vector<Change>> signals;
    std::int64_t last_time = -1;
    std::string error;  // what is wrong with the file, if anything
};

Vcd parse_vcd(const std::string& text) {
    Vcd vcd;
    std::map<std::string, std::string> name_of;  // identifier code -> name
    std::istringstream lines(text);
    std::string line;
    bool in_definitions = true;
    std::int64_t t = -1;
    while (std::getline(lines, line)) {
        if (in_definitions) {
            std::istringstream words(line);
            std::string word;
            words >> word;
            if (word == "$var") {
                std::string type, width, code, name;
                words >> type >> width >> code >> name;
                name_of[code] = name;
                vcd.signals[name];
            } else if (word == "$enddefinitions") {
                in_definitions = false;
            }
            continue;
        }
        if (line.empty() || line == "$dumpvars" || line == "$end") {
            continue;
        }
        if (line[0] == '#') {
            const std::int64_t next = std::stoll(line.substr(1));
            if (next <= t) {
                vcd.error = "time " + line + " after #" + std::to_string(t);
            }
            t = next;
            vcd.last_time = t;
            continue;
        }
        const auto found = name_of.find(line.substr(1));
        if (found == name_of.end() || t < 0) {
            vcd.error = "stray line '" + line + "'";
            continue;
        }
        vcd.signals[found->second].push_back({t, line[0]});
    }
    return vcd;
}

// ---- sigrok-cli ------------------------------------------------------------------------------

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

ToolResult run_tool(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    std::vector<std::string> strings = args;
    std::vector<char*> argv;
    for (auto& a : strings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string out_path = (dir / ".tool.out").string();
    const std::string err_path = (dir / ".tool.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    ToolResult result;
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return result;
}

#ifdef KORVA_SIGROK_CLI
constexpr const char* kSigrok = KORVA_SIGROK_CLI;
#else
constexpr const char* kSigrok = nullptr;
#endif

#define SKIP_WITHOUT_SIGROK()                                                                 \
    do {                                                                                      \
        if (kSigrok == nullptr) {                                                             \
            GTEST_SKIP() << "sigrok-cli is missing (tools/setup-debian.sh installs it): the " \
                            "trace is not decoded";                                           \
        }                                                                                     \
    } while (0)

// The bytes sigrok-cli's UART decoder reads on `line` of the trace at 115200 bit/s. With
// `downsample` the file's 1 ns samples are taken 100 at a time (10 MHz, 86 samples a bit): the
// decoder works through every sample, and a second of trace at 1 ns takes it some 18 s. Any
// annotation other than a data byte (a frame error, a missing stop bit) fails the test.
std::string decode_uart(const std::filesystem::path& trace, const std::string& line,
                        bool downsample, const std::filesystem::path& dir) {
    const ToolResult r =
        run_tool({kSigrok, "-I", downsample ? "vcd:downsample=100" : "vcd", "-i", trace.string(),
                  "-P", "uart:rx=" + line + ":baudrate=115200", "-A", "uart=rx-data:rx-warnings"},
                 dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string bytes;
    std::istringstream lines(r.out);
    std::string text;
    while (std::getline(lines, text)) {
        const std::string prefix = "uart-1: ";
        const std::string hex = text.starts_with(prefix) ? text.substr(prefix.size()) : "";
        if (hex.size() != 2 || hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
            ADD_FAILURE() << line << ": sigrok-cli says '" << text << "'";
            continue;
        }
        bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
    }
    return bytes;
}

// ---- The runs ------------------------------------------------------------------------------

constexpr const char* kLed = "P1_06_LED";
constexpr const char* kSw1 = "P1_07_SW1";
constexpr const char* kCtrl = "P11_01_CTRL";
constexpr const char* kTxd = "P1_09_TXD9";
constexpr const char* kRxd = "P1_10_RXD9";
constexpr const char* kWordSelect = "P4_04_SSI_WS";

struct Typed {
    const char* at;
    std::string bytes;
};

struct TraceCase {
    const char* name;
    std::vector<std::string> kind;  // the options that choose the kind of run
    const char* seconds;
    std::vector<Typed> typed;  // in order of time, none overlapping the next
    std::vector<std::string> more;
    bool full_resolution = false;  // decoded at the file's 1 ns (short runs only)
};

void PrintTo(const TraceCase& c, std::ostream* os) {
    *os << c.name;
}

// What one run wrote.
struct Outputs {
    SimResult result;
    std::string console;
    std::string events;
    std::string out;
    std::string trace;
};

class Trace : public ScratchDir {
  protected:
    // Runs `args` with its console, events and output in files named after `tag`, and its
    // trace there too unless `trace` is false.
    Outputs run(const std::vector<std::string>& args, const std::string& tag, bool trace = true) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--console", file(tag + ".console"), "--events",
                               file(tag + ".events"), "--out", file(tag + ".wav")});
        if (trace) {
            all.insert(all.end(), {"--trace", file(tag + ".vcd")});
        }
        Outputs o;
        o.result = run_sim(all, dir_);
        EXPECT_EQ(o.result.status, 0) << o.result.err;
        o.console = read_file(file(tag + ".console"));
        o.events = read_file(file(tag + ".events"));
        o.out = read_file(file(tag + ".wav"));
        if (trace) {
            o.trace = read_file(file(tag + ".vcd"));
        }
        return o;
    }
};

std::vector<std::string> args_of(const TraceCase& c) {
    std::vector<std::string> args = c.kind;
    args.insert(args.end(), {"--seconds", c.seconds});
    for (const Typed& t : c.typed) {
        args.push_back("--type");
        args.push_back(std::string(t.at) + "=" + korva_test::type_escape(t.bytes));
    }
    args.insert(args.end(), c.more.begin(), c.more.end());
    return args;
}

// The changes of a pin to a driven level after its level at power-up, as the events log
// gives them: the events' values for the LED and the control line, and for SW1 (pressed = 1)
// the pin's level (low = pressed).
std::vector<Change> driven(const std::vector<Change>& changes) {
    std::vector<Change> out;
    for (std::size_t i = 1; i < changes.size(); i++) {
        if (changes[i].value == '0' || changes[i].value == '1') {
            out.push_back(changes[i]);
        }
    }
    return out;
}

std::vector<Change> from_events(const std::vector<Event>& events, const std::string& name,
                                bool inverted) {
    std::vector<Change> out;
    for (const Event& e : events) {
        if (e.name == name) {
            const bool high = (e.value == "1") != inverted;
            out.push_back({e.t_ns, high ? '1' : '0'});
        }
    }
    return out;
}

// The shortest time between two changes of a signal after its level at time 0.
std::int64_t shortest_pulse(const std::vector<Change>& changes) {
    std::int64_t shortest = INT64_MAX;
    for (std::size_t i = 2; i < changes.size(); i++) {
        shortest = std::min(shortest, changes[i].t - changes[i - 1].t);
    }
    return shortest;
}

std::int64_t frames_in(const std::string& wav_path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(wav_path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        return -1;
    }
    sf_close(f);
    return info.frames;
}

class TraceRuns : public Trace, public ::testing::WithParamInterface<TraceCase> {};

// The whole check of one scripted run: decoded lines, pins against the events log, the word
// select against the codec's frames, the same run again, and the run untraced.
TEST_P(TraceRuns, DecodeToTheConsoleTheKeysAndTheEventsLog) {
    SKIP_WITHOUT_SIGROK();
    const TraceCase& c = GetParam();
    const std::vector<std::string> args = args_of(c);
    const Outputs first = run(args, "first");
    const Vcd vcd = parse_vcd(first.trace);
    ASSERT_EQ(vcd.error, "");
    for (const char* pin : {kLed, kSw1, kCtrl, kTxd, kRxd, kWordSelect}) {
        ASSERT_TRUE(vcd.signals.contains(pin)) << pin;
        ASSERT_FALSE(vcd.signals.at(pin).empty()) << pin;
        EXPECT_EQ(vcd.signals.at(pin).front().t, 0) << pin << ": no level at time 0";
    }

    // The lines, decoded by sigrok-cli.
    std::string typed;
    for (const Typed& t : c.typed) {
        typed += t.bytes;
    }
    ASSERT_GT(first.console.size(), korva_test::kStartupText.size());
    EXPECT_EQ(decode_uart(file("first.vcd"), kTxd, !c.full_resolution, dir_), first.console);
    EXPECT_EQ(decode_uart(file("first.vcd"), kRxd, !c.full_resolution, dir_), typed);

    // Each line at its bit rate: the board's transmitter at the 115,741 bit/s its divider gives
    // (8640 ns a bit), the terminal at 115200 bit/s (8680 or 8681 ns, each edge rounded down).
    EXPECT_EQ(shortest_pulse(vcd.signals.at(kTxd)), 8640);
    EXPECT_EQ(shortest_pulse(vcd.signals.at(kRxd)) / 2, 8680 / 2);

    // The pins the events log watches change where it says, to what it says.
    const std::vector<Event> events = korva_test::parse_events(first.events);
    EXPECT_EQ(driven(vcd.signals.at(kLed)), from_events(events, "led", false));
    EXPECT_EQ(driven(vcd.signals.at(kCtrl)), from_events(events, "ctrl", false));
    EXPECT_EQ(driven(vcd.signals.at(kSw1)), from_events(events, "sw1", true));
    EXPECT_GE(from_events(events, "led", false).size(), 3u);

    // The word select falls once in each frame clocked, every falling edge a frame apart
    // (20833 or 20834 ns at 48 kHz) while the stream runs.
    std::int64_t falls = 0;
    for (const Change& ch : vcd.signals.at(kWordSelect)) {
        falls += ch.value == '0' ? 1 : 0;
    }
    EXPECT_EQ(falls, frames_in(file("first.wav")));

    // Deterministic, and tracing changes nothing else.
    const Outputs again = run(args, "again");
    EXPECT_TRUE(again.trace == first.trace) << "the same run gave another trace";
    if (c.kind.empty()) {
        const Outputs plain = run(args, "plain", false);
        EXPECT_EQ(plain.console, first.console);
        EXPECT_EQ(plain.events, first.events);
        EXPECT_TRUE(plain.out == first.out) << "the codec's output differs";
    }
}

const std::vector<Typed> kDelayKeys{{"0.5", "1"}, {"1.0", "qqwp"}, {"6.5", "ereep"}};
const std::vector<Typed> kWahKeys{{"0.2", "4"}, {"2.25", "zxcvp"}, {"8.0", "p\r\n"}};
const std::vector<Typed> kFlangerKeys{{"0.02", "8"}, {"3.0", "wwwwsssp"}, {"9.5", "0p"}};

INSTANTIATE_TEST_SUITE_P(
    Runs, TraceRuns,
    ::testing::Values(
        // Ten seconds in each of three modes with keys, presses and a stream fault.
        TraceCase{"delay_with_a_press_and_a_stop",
                  {},
                  "10",
                  kDelayKeys,
                  {"--press", "2.5:0.5", "--fault", "ssi-stop@4.0"}},
        TraceCase{"wah_with_presses_and_a_failed_hand_over",
                  {},
                  "10",
                  kWahKeys,
                  {"--press", "1.5", "--press", "5:0.9", "--fault", "ssi-writeread@3.3"}},
        TraceCase{"flanger_with_a_long_hold_and_two_faults",
                  {},
                  "10",
                  kFlangerKeys,
                  {"--press", "4:1.3", "--fault", "ssi-stop@7", "--fault", "ssi-writeread@8.2"}},
        // Read at the file's own resolution, by the command as the README gives it.
        TraceCase{"full_resolution",
                  {},
                  "0.25",
                  {{"0.06", "3pw"}, {"0.1", "p"}},
                  {"--press", "0.15:0.02"},
                  true},
        // Paced to the wall clock, and the front panel's run.
        TraceCase{"realtime", {"--realtime"}, "1", {{"0.1", "5p"}}, {"--press", "0.5"}},
        TraceCase{"panel", {"--panel", "0"}, "1", {{"0.1", "7p"}}, {"--press", "0.5"}}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

// Without the word select, the trace is the same but for that signal.
TEST_F(Trace, WithoutTheFrameClockIsTheSameButForTheWordSelect) {
    const std::vector<std::string> args{"--seconds", "2",       "--type",  "0.1=2pw",
                                        "--press",   "0.8:0.3", "--fault", "ssi-stop@1.2"};
    const Outputs full_run = run(args, "full");
    const Vcd full = parse_vcd(full_run.trace);
    std::vector<std::string> without = args;
    without.push_back("--no-frame-clock");
    const Outputs light = run(without, "light");
    const Vcd vcd = parse_vcd(light.trace);
    ASSERT_EQ(vcd.error, "");
    EXPECT_FALSE(vcd.signals.contains(kWordSelect));
    std::map<std::string, std::vector<Change>> expected = full.signals;
    expected.erase(kWordSelect);
    EXPECT_EQ(vcd.signals, expected);
    EXPECT_LT(light.trace.size() * 20, full_run.trace.size());
}

// The trace is an output like every other: refused on another output's file, and a path that
// cannot be written fails the run before any work, leaving nothing.
TEST_F(Trace, IsAnOutputLikeEveryOther) {
    SimResult r = run_sim({"--seconds", "0.1", "--events", file("x"), "--trace", file("x")}, dir_);
    korva_test::expect_one_line(r, "--events and --trace name the same file");
    r = run_sim({"--seconds", "0.1", "--console", file("c"), "--trace", file("no/dir/t.vcd")},
                dir_);
    korva_test::expect_one_line(r, "no/dir/t.vcd: cannot create: No such file or directory");
    r = run_sim({"--seconds", "0.1", "--trace", ""}, dir_);
    korva_test::expect_one_line(r, "--trace '': expected a path");
    r = run_sim({"--seconds", "0.1", "--no-frame-clock"}, dir_);
    korva_test::expect_one_line(r, "--no-frame-clock needs --trace or --tour-traces");
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

}  // namespace
