// korva_sim --live on a JACK server with its dummy backend (no sound card), started by the
// test under a name of its own: a live run of an input file records the same bytes as the
// offline run of that file with the same keys, presses and a stream fault, at every server
// period; a stream that never opens plays silence without xruns; a live run without a server
// or device, or at another rate than 48000 Hz, fails with one line and exit status 2 and
// writes nothing, and so does one whose server goes away. A stop signal ends a live run with
// its outputs whole and the signal's exit status; a FIFO as the input, read once, ends the
// run where the offline run of the same data ends. Without jackd the server cases are
// skipped, except under CI=true, where that is a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jack_server.h"
#include "korva_sim/audio/wav_writer.h"
#include "korva_sim/core/time.h"
#include "run_sim.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using korva_test::JackServer;
using korva_test::read_file;
using korva_test::run_sim;
using korva_test::SimProcess;
using namespace std::chrono_literals;

// The events log without the live run's own xrun lines.
std::string without_xruns(const std::string& log) {
    std::istringstream lines(log);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" xrun ") == std::string::npos) {
            kept += line + "\n";
        }
    }
    return kept;
}

class LiveFile : public korva_test::ScratchDir, public ::testing::WithParamInterface<int> {};
class LiveRunWithPanel : public korva_test::ScratchDir {};

TEST_P(LiveFile, RecordsTheSameBytesAsTheOfflineRunOfTheFile) {
    REQUIRE_JACKD();
    // Two seconds of noise on the left, a tone on the right, as 24-bit codes.
    std::vector<std::int32_t> left(2 * korva_sim::kSampleRateHz);
    std::vector<std::int32_t> right(left.size());
    std::uint32_t state = 7;
    for (std::size_t k = 0; k < left.size(); k++) {
        state = state * 1664525u + 1013904223u;
        left[k] = static_cast<std::int32_t>(state >> 9) - (1 << 22);
        right[k] = static_cast<std::int32_t>((k * 3001) % 65536) - 32768;
    }
    korva_sim::write_wav_codes(file("in.wav"), left, right);
    const std::vector<std::string> script{"--in",  file("in.wav"), "--type", "0.5=1",  "--type",
                                          "0.9=w", "--press",      "1.3",    "--batch"};
    auto outputs = [&](const std::string& tag) {
        return std::vector<std::string>{
            "--out",    file(tag + ".wav"),    "--console", file(tag + ".console"),
            "--events", file(tag + ".events"), "--trace",   file(tag + ".vcd")};
    };
    std::vector<std::string> offline = script;
    for (auto& a : outputs("offline")) {
        offline.push_back(a);
    }
    ASSERT_EQ(run_sim(offline, dir_).status, 0);

    JackServer server(korva_sim::kSampleRateHz, GetParam());
    ASSERT_TRUE(server.ready());
    std::vector<std::string> live = script;
    live.insert(live.begin(), {"--live", "--no-connect"});
    for (auto& a : outputs("live")) {
        live.push_back(a);
    }
    auto result = run_sim(live, dir_);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("korva_sim: live: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" frames (jack), "), std::string::npos) << result.err;

    const std::string out = read_file(file("live.wav"));
    EXPECT_GT(out.size(), 6u * (3 * korva_sim::kSampleRateHz - 1024));  // 3 s of 6-byte frames
    EXPECT_TRUE(out == read_file(file("offline.wav")));
    EXPECT_EQ(read_file(file("live.console")), read_file(file("offline.console")));
    EXPECT_EQ(without_xruns(read_file(file("live.events"))), read_file(file("offline.events")));
    EXPECT_TRUE(read_file(file("live.vcd")) == read_file(file("offline.vcd")))
        << "the pins' trace differs";
}

INSTANTIATE_TEST_SUITE_P(ServerPeriods, LiveFile, ::testing::Values(64, 256),
                         [](const auto& info) { return std::to_string(info.param); });

// Writes `data` into the FIFO at `path` once a reader has opened it (for at most 10 s).
void feed_fifo(const std::string& path, const std::string& data) {
    int fd = -1;
    for (int i = 0; i < 1000 && fd < 0; i++) {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::this_thread::sleep_for(10ms);
        }
    }
    if (fd < 0) {
        return;
    }
    ::fcntl(fd, F_SETFL, 0);  // blocking from here on
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            break;  // the reader has gone
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

class LiveFifo : public korva_test::ScratchDir {};

// A FIFO can be read only once: the run learns where the input ends as it reads ahead of the
// board, and ends there plus 1 s as the offline run of the file does.
TEST_F(LiveFifo, WithoutSecondsEndsWhereTheOfflineRunEnds) {
    REQUIRE_JACKD();
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::int32_t> left(3 * korva_sim::kSampleRateHz / 2);
    for (std::size_t k = 0; k < left.size(); k++) {
        left[k] = static_cast<std::int32_t>((k * 4099) % 131072) - 65536;
    }
    korva_sim::write_wav_codes(file("in.wav"), left, left);
    const std::vector<std::string> script{"--type", "0.4=2", "--batch"};
    std::vector<std::string> offline = script;
    offline.insert(offline.end(), {"--in", file("in.wav"), "--out", file("offline.wav"),
                                   "--console", file("offline.console")});
    ASSERT_EQ(run_sim(offline, dir_).status, 0);

    ASSERT_EQ(::mkfifo(file("in.fifo").c_str(), 0600), 0);
    JackServer server(korva_sim::kSampleRateHz, 256);
    ASSERT_TRUE(server.ready());
    std::thread writer(feed_fifo, file("in.fifo"), read_file(file("in.wav")));
    std::vector<std::string> live = script;
    live.insert(live.begin(), {"--live", "--no-connect"});
    live.insert(live.end(), {"--in", file("in.fifo"), "--out", file("live.wav"), "--console",
                             file("live.console")});
    SimProcess run(live, dir_);
    const auto result = run.wait(30s);
    writer.join();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(file("live.wav")) == read_file(file("offline.wav")));
    EXPECT_EQ(read_file(file("live.console")), read_file(file("offline.console")));
}

// The front panel on a live run: the device clocks the board, and with no page connected the
// outputs are those of the offline run (within the input, which the panel plays in a loop).
TEST_F(LiveRunWithPanel, RecordsTheSameBytesAsTheOfflineRun) {
    REQUIRE_JACKD();
    std::vector<std::int32_t> left(2 * korva_sim::kSampleRateHz);
    for (std::size_t k = 0; k < left.size(); k++) {
        left[k] = static_cast<std::int32_t>((k * 7919) % 262144) - 131072;
    }
    korva_sim::write_wav_codes(file("in.wav"), left, left);
    const std::vector<std::string> script{"--in",      file("in.wav"), "--type", "0.5=3w",
                                          "--seconds", "1.8",          "--batch"};
    std::vector<std::string> offline = script;
    offline.insert(offline.end(),
                   {"--out", file("offline.wav"), "--console", file("offline.console")});
    ASSERT_EQ(run_sim(offline, dir_).status, 0);

    JackServer server(korva_sim::kSampleRateHz, 256);
    ASSERT_TRUE(server.ready());
    std::vector<std::string> live = script;
    live.insert(live.begin(), {"--live", "--no-connect", "--panel", "0"});
    live.insert(live.end(), {"--out", file("live.wav"), "--console", file("live.console")});
    auto result = run_sim(live, dir_);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("korva_sim: front panel on http://127.0.0.1:"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(" frames (jack), "), std::string::npos) << result.err;
    EXPECT_TRUE(read_file(file("live.wav")) == read_file(file("offline.wav")));
    EXPECT_EQ(read_file(file("live.console")), read_file(file("offline.console")));
}

// A stream that never opens clocks no frames: the device plays silence for the run's time,
// which is no xrun. (Periods of 1024 frames: a stall of the test machine shorter than one
// period's 21 ms makes no xrun of its own.)
class LiveRun : public korva_test::ScratchDir {};

TEST_F(LiveRun, WithoutAStreamPlaysSilenceForItsTime) {
    REQUIRE_JACKD();
    JackServer server(korva_sim::kSampleRateHz, 1024);
    ASSERT_TRUE(server.ready());
    auto result = run_sim({"--live", "--no-connect", "--batch", "--fail", "ssi-open", "--seconds",
                           "1", "--events", file("events.txt"), "--console", file("console.txt")},
                          dir_);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(" frames (jack), 0 xruns"), std::string::npos) << result.err;
    const std::string events = read_file(file("events.txt"));
    EXPECT_NE(events.find("fault ssi-open"), std::string::npos);
    EXPECT_EQ(events.find(" xrun "), std::string::npos) << events;
}

// A stop signal ends a live run that has no end of its own: its outputs are whole up to the
// time it reached, and its status is the signal's.
struct Stop {
    const char* name;
    int signal;
    bool panel = false;  // with the front panel
};

void PrintTo(const Stop& s, std::ostream* os) {
    *os << s.name;
}

class LiveStop : public korva_test::ScratchDir, public ::testing::WithParamInterface<Stop> {};

TEST_P(LiveStop, EndsWithItsOutputsWhole) {
    REQUIRE_JACKD();
    JackServer server(korva_sim::kSampleRateHz, 256);
    ASSERT_TRUE(server.ready());
    std::vector<std::string> args{
        "--live",    "--no-connect",      "--batch",  "--out",           file("out.wav"),
        "--console", file("console.txt"), "--events", file("events.txt")};
    if (GetParam().panel) {
        args.insert(args.end(), {"--panel", "0"});
    }
    SimProcess run(args, dir_);
    std::this_thread::sleep_for(1500ms);
    run.signal(GetParam().signal);
    const auto result = run.wait(30s);
    EXPECT_EQ(result.status, 128 + GetParam().signal) << result.err;
    EXPECT_TRUE(korva_test::no_part_files(dir_));
    const auto frames = korva_test::whole_wav_frames(file("out.wav"));
    ASSERT_TRUE(frames.has_value()) << result.err;
    EXPECT_GT(*frames, korva_sim::kSampleRateHz / 2u) << result.err;
    EXPECT_LT(*frames, static_cast<std::uint64_t>(run.ran_for() * korva_sim::kSampleRateHz))
        << result.err;
    EXPECT_EQ(read_file(file("console.txt")), korva_test::kStartupText);
    EXPECT_NE(read_file(file("events.txt")).find(" stream start\n"), std::string::npos);
    // The closing line of the live run, and nothing else (but the panel's address).
    const std::size_t closing = result.err.find("korva_sim: live: ");
    EXPECT_NE(closing, std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), GetParam().panel ? 2 : 1)
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, LiveStop,
                         ::testing::Values(Stop{"Sigint", SIGINT}, Stop{"Sigterm", SIGTERM},
                                           Stop{"Sighup", SIGHUP},
                                           Stop{"SighupWithPanel", SIGHUP, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that goes away during the run: one line of this program's (none of the audio
// library's or JACK's own), exit status 2, and no output.
TEST_F(LiveRun, WhoseServerGoesAwayFailsWithOneLine) {
    REQUIRE_JACKD();
    JackServer server(korva_sim::kSampleRateHz, 256);
    ASSERT_TRUE(server.ready());
    SimProcess run({"--live", "--no-connect", "--batch", "--out", file("out.wav"), "--console",
                    file("console.txt"), "--events", file("events.txt")},
                   dir_);
    std::this_thread::sleep_for(1s);
    server.stop();
    const auto result = run.wait(30s);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.err, "korva_sim: --live: the jack device stopped asking for periods\n");
    EXPECT_TRUE(fs::is_empty(dir_));
    // A server stopped with a client attached keeps its place in JACK's table of eight
    // servers; one of the same name, started and stopped with none, gives it back.
    const JackServer again(korva_sim::kSampleRateHz, 256);
    EXPECT_TRUE(again.ready());
}

// A live run that cannot start says why in one line, exits 2 and writes none of its outputs.
class LiveFails : public korva_test::ScratchDir {
  protected:
    void expect_fails_cleanly(const std::string& message,
                              const korva_test::RunOptions& options = {}) {
        auto result = run_sim({"--live", "--batch", "--seconds", "1", "--out", file("out.wav"),
                               "--console", file("console.txt"), "--events", file("events.txt")},
                              dir_, options);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        EXPECT_TRUE(fs::is_empty(dir_));
    }
};

TEST_F(LiveFails, WithoutAServerOrDevice) {
    if (fs::exists("/dev/snd") && !fs::is_empty("/dev/snd")) {
        GTEST_SKIP() << "this machine has sound cards: the default device would open";
    }
    // No JACK server by that name and no PulseAudio or PipeWire server to reach.
    expect_fails_cleanly(
        "korva_sim: --live: no audio device",
        {.env = {"JACK_DEFAULT_SERVER=korva_none_" + std::to_string(::getpid()),
                 "JACK_NO_START_SERVER=1", "PULSE_SERVER=unix:/nonexistent/korva/pulse",
                 "PIPEWIRE_REMOTE=korva-none"}});
}

TEST_F(LiveFails, AtAnotherRateThan48000Hz) {
    REQUIRE_JACKD();
    JackServer server(44100, 256);
    ASSERT_TRUE(server.ready());
    expect_fails_cleanly("runs at 44100 Hz; the firmware needs 48000 Hz");
}

}  // namespace
