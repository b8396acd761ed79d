// Standard output that blocks never stops a paced run: with standard output a pipe nobody
// reads, a front panel run and a --realtime run keep their pace, end on time with their
// outputs whole, and report the bytes they dropped (on standard error and in the events log).
// When the pipe's reader goes away, the run ends at once with its outputs whole, exit status
// 2 and one line. The console text comes from a stream of `p` keys, each answered with a
// status line: the console line's whole rate, far more than the pipe holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_sim.h"
#include "sim_process.h"

namespace {

using korva_test::read_file;
using korva_test::SimProcess;
using namespace std::chrono_literals;

constexpr std::uint64_t kRate = 48000;
constexpr double kSeconds = 3;

struct Paced {
    const char* name;
    std::vector<std::string> args;
    std::size_t own_lines;  // lines on stderr of the run's own (the panel's address)
};

void PrintTo(const Paced& p, std::ostream* os) {
    *os << p.name;
}

const Paced kPaced[] = {{"Panel", {"--panel", "0"}, 1}, {"Realtime", {"--realtime"}, 0}};

class BlockedStdout : public korva_test::ScratchDir, public ::testing::WithParamInterface<Paced> {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
        ::fcntl(pipe_[1], F_SETPIPE_SZ, 4096);  // the smallest pipe there is
    }
    void TearDown() override {
        for (int fd : pipe_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        ScratchDir::TearDown();
    }

    // Starts the run with standard output into the pipe, of which the test keeps the read end
    // only.
    std::unique_ptr<SimProcess> start() {
        std::vector<std::string> args = GetParam().args;
        args.insert(args.end(), {"--seconds", std::to_string(kSeconds), "--type",
                                 "0.2=" + std::string(20000, 'p'), "--out", file("out.wav"),
                                 "--events", file("events.txt")});
        auto run = std::make_unique<SimProcess>(args, dir_, pipe_[1]);
        ::close(pipe_[1]);
        pipe_[1] = -1;
        return run;
    }

    std::size_t lines(const std::string& text) const {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    int pipe_[2] = {-1, -1};
};

TEST_P(BlockedStdout, NeverStopsTheRunAndCountsWhatItDropped) {
    auto run = start();
    ASSERT_TRUE(run->started());
    const auto r = run->wait(30s);
    EXPECT_EQ(r.status, 0) << r.err;
    // On time: the run's simulated seconds and a little more of wall-clock time.
    EXPECT_LT(run->ran_for(), kSeconds + 2) << r.err;
    // All of its time: the output up to its last hand-over of 32 frames.
    const auto frames = korva_test::whole_wav_frames(file("out.wav")).value_or(0);
    EXPECT_GE(frames, static_cast<std::uint64_t>(kSeconds * kRate) - 64) << r.err;
    EXPECT_LE(frames, static_cast<std::uint64_t>(kSeconds * kRate)) << r.err;
    const std::string marker = "korva_sim: standard output: ";
    const std::size_t at = r.err.find(marker);
    ASSERT_NE(at, std::string::npos) << r.err;
    const unsigned long long dropped = std::stoull(r.err.substr(at + marker.size()));
    // The console line carries 11520 bytes a second; the pipe holds 4096.
    EXPECT_GT(dropped, 10'000u) << r.err;
    EXPECT_NE(r.err.find(" bytes dropped (its reader did not keep up with the run)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lines(r.err), GetParam().own_lines + 1) << r.err;
    const std::string events = read_file(file("events.txt"));
    EXPECT_NE(events.find(" stdout dropped " + std::to_string(dropped) + "\n"), std::string::npos)
        << events;
    EXPECT_TRUE(korva_test::no_part_files(dir_));
}

TEST_P(BlockedStdout, WhoseReaderGoesAwayEndsTheRunWithItsOutputsWhole) {
    auto run = start();
    ASSERT_TRUE(run->started());
    std::this_thread::sleep_for(1s);
    ::close(pipe_[0]);
    pipe_[0] = -1;
    const auto r = run->wait(30s);
    EXPECT_EQ(r.status, 2) << r.err;
    // At once, not at the end of the run's time.
    EXPECT_LT(run->ran_for(), kSeconds - 0.5) << r.err;
    const std::string line = "korva_sim: standard output: cannot write: Broken pipe\n";
    ASSERT_GE(r.err.size(), line.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << r.err;
    EXPECT_EQ(lines(r.err), GetParam().own_lines + 1) << r.err;
    const auto frames = korva_test::whole_wav_frames(file("out.wav"));
    ASSERT_TRUE(frames.has_value()) << r.err;
    EXPECT_GT(*frames, kRate / 2) << r.err;
    EXPECT_NE(read_file(file("events.txt")).find(" stream start\n"), std::string::npos);
    EXPECT_TRUE(korva_test::no_part_files(dir_));
}

INSTANTIATE_TEST_SUITE_P(Runs, BlockedStdout, ::testing::ValuesIn(kPaced),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
