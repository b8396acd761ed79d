// A stop signal (SIGINT, SIGTERM, SIGHUP) ends every kind of run the same way: at the
// simulated time it has reached, with its outputs complete up to there and moved into place,
// no temporary file left, and exit status 128 + the signal's number. A long offline run is
// signalled once its WAV file's temporary file has grown, a front panel run after a second
// of wall-clock time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "run_sim.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using korva_test::read_file;
using korva_test::SimProcess;
using namespace std::chrono_literals;

constexpr std::uint64_t kRate = 48000;
// The output starts this many frames after simulated time 0 (the stream's first hand-over).
constexpr std::uint64_t kOutputLead = 32;

struct Stop {
    const char* name;
    int signal;
};

void PrintTo(const Stop& s, std::ostream* os) {
    *os << s.name;
}

const Stop kStops[] = {{"Sigint", SIGINT}, {"Sigterm", SIGTERM}, {"Sighup", SIGHUP}};

std::string tag(const ::testing::TestParamInfo<Stop>& info) {
    return info.param.name;
}

class StopSignal : public korva_test::ScratchDir, public ::testing::WithParamInterface<Stop> {
  protected:
    std::vector<std::string> outputs() const {
        return {"--out",    file("out.wav"),   "--console", file("console.txt"),
                "--events", file("events.txt")};
    }

    // The outputs of a run that a stop signal ended after `min_seconds` of simulated time.
    void expect_finished(const korva_test::SimResult& r, double min_seconds) {
        EXPECT_EQ(r.status, 128 + GetParam().signal) << r.err;
        EXPECT_TRUE(korva_test::no_part_files(dir_));
        const auto frames = korva_test::whole_wav_frames(file("out.wav"));
        ASSERT_TRUE(frames.has_value()) << "out.wav is not a whole WAV file; stderr: " << r.err;
        EXPECT_GT(*frames, static_cast<std::uint64_t>(min_seconds * kRate)) << r.err;
        EXPECT_EQ(read_file(file("console.txt")), korva_test::kStartupText);
        EXPECT_NE(read_file(file("events.txt")).find(" stream start\n"), std::string::npos);
    }
};

class OfflineStop : public StopSignal {};
class PanelStop : public StopSignal {};

// Long enough that it is still running (and its WAV file a temporary file) when signalled.
TEST_P(OfflineStop, EndsAtTheTimeReachedWithItsOutputsWhole) {
    std::vector<std::string> args{"--batch", "--seconds", "36000"};
    for (auto& a : outputs()) {
        args.push_back(a);
    }
    SimProcess run(args, dir_);
    ASSERT_TRUE(run.started());
    // A megabyte written: the board is running.
    ASSERT_TRUE(run.wait_for([&] { return korva_test::has_part_file(dir_, 1 << 20); }, 10s,
                             "a megabyte of its WAV file"));
    run.signal(GetParam().signal);
    const auto r = run.wait(60s);
    expect_finished(r, 0);
    EXPECT_EQ(r.err, "");
    // The run stopped between two of its stretches of whole seconds, and the WAV file holds
    // the output of exactly that time.
    const auto frames = korva_test::whole_wav_frames(file("out.wav")).value_or(0);
    EXPECT_EQ((frames + kOutputLead) % kRate, 0u) << frames;
    EXPECT_LT(frames, 36000 * kRate - kOutputLead);
}

INSTANTIATE_TEST_SUITE_P(Signals, OfflineStop, ::testing::ValuesIn(kStops), tag);

// The front panel's run has no end of its own: a signal is how it ends.
TEST_P(PanelStop, EndsAtTheTimeReachedWithItsOutputsWhole) {
    std::vector<std::string> args{"--panel", "0"};
    for (auto& a : outputs()) {
        args.push_back(a);
    }
    SimProcess run(args, dir_);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for(
        [&] { return read_file(dir_ / ".stderr").find("front panel on") != std::string::npos; },
        10s, "the front panel's address"));
    std::this_thread::sleep_for(1s);
    const double signalled_after = run.elapsed();
    run.signal(GetParam().signal);
    const auto r = run.wait(30s);
    expect_finished(r, 0.5);
    // Paced to the wall clock: no more simulated time than the time it ran.
    const auto frames = korva_test::whole_wav_frames(file("out.wav")).value_or(0);
    EXPECT_LT(frames, static_cast<std::uint64_t>((run.ran_for() + 0.1) * kRate))
        << "signalled after " << signalled_after << " s";
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // the panel's address only
}

INSTANTIATE_TEST_SUITE_P(Signals, PanelStop, ::testing::ValuesIn(kStops), tag);

// An offline run writes standard output at its reader's pace. When the reader takes nothing,
// a stop signal still ends the run, without its outputs (they cannot be finished): one line,
// the signal's status, no temporary file.
TEST_F(OfflineStop, WithStandardOutputNobodyReadsEndsWithoutItsOutputs) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ::fcntl(pipe[1], F_SETPIPE_SZ, 4096);
    SimProcess run({"--batch", "--seconds", "30", "--type", "0.2=" + std::string(20000, 'p'),
                    "--out", file("out.wav"), "--events", file("events.txt")},
                   dir_, pipe[1]);
    ::close(pipe[1]);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for([&] { return korva_test::has_part_file(dir_); }, 10s,
                             "its temporary WAV file"));
    std::this_thread::sleep_for(1s);  // the console's first block waits in the pipe
    run.signal(SIGTERM);
    const auto r = run.wait(30s);
    ::close(pipe[0]);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(r.err, "korva_sim: standard output: cannot write: Interrupted system call\n");
    EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
