// The codec stream under faults, through the simulator program in mode 0 (Thru): failed
// hand-overs and stream stops at pseudo-random times over long runs, and a stretch of late
// blocks. Whatever happens, the stream keeps running, and once it has recovered the output is
// the input delayed by the same number of frames as before: the input and output positions
// stayed 256 apart and nothing was lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "korva_sim/audio/input_reader.h"
#include "korva_sim/audio/wav_writer.h"
#include "korva_sim/core/time.h"
#include "korva_sim/run/script.h"
#include "noise.h"
#include "run_sim.h"

namespace {

using korva_test::run_sim;
using korva_test::ScratchDir;
namespace ks = korva_sim;

constexpr int kRate = ks::kSampleRateHz;

// Pseudo-random codes over half the range: a frame delayed by the wrong amount matches by
// chance only once in millions.
std::vector<std::int32_t> noise(std::size_t frames, std::uint32_t seed) {
    return korva_test::noise_codes(frames, seed, 1);
}

// The float round trip of Thru leaves a code within one step.
bool same(std::int32_t out, std::int32_t in) {
    return std::abs(out - in) <= 1;
}

// The delay of the output behind the input at frame `from`, or -1.
long find_delay(const std::vector<std::int32_t>& out, const std::vector<std::int32_t>& in,
                std::size_t from) {
    for (long d = 0; d < 4096; ++d) {
        bool all = true;
        for (std::size_t k = from; k < from + 256 && all; ++k) {
            all = same(out[k], in[k - d]);
        }
        if (all) {
            return d;
        }
    }
    return -1;
}

// Stretches of output frames k (from `from` on) where out[k] is not in[k - delay].
struct Stretch {
    std::size_t first;
    std::size_t length;
};
std::vector<Stretch> mismatches(const std::vector<std::int32_t>& out,
                                const std::vector<std::int32_t>& in, long delay, std::size_t from,
                                std::size_t to) {
    std::vector<Stretch> found;
    for (std::size_t k = from; k < to; ++k) {
        bool ok = k >= static_cast<std::size_t>(delay) && k - delay < in.size() &&
                  same(out[k], in[k - delay]);
        if (ok) {
            continue;
        }
        // Stretches closer than a block belong to one disturbance.
        if (!found.empty() && k - (found.back().first + found.back().length) < 128) {
            found.back().length = k + 1 - found.back().first;
        } else {
            found.push_back({k, 1});
        }
    }
    return found;
}

int count_lines(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class StreamFaults : public ScratchDir, public ::testing::WithParamInterface<std::uint32_t> {};

// One minute per seed: a fault every 0.2 to 2 s, either kind.
TEST_P(StreamFaults, RecoverWithTheSameDelay) {
    const std::uint32_t seed = GetParam();
    const int seconds = 60;
    const std::vector<std::int32_t> in = noise(static_cast<std::size_t>(seconds + 1) * kRate, seed);
    ks::write_wav_codes(file("in.wav"), in);

    std::mt19937 gen(seed * 7919u);
    std::uniform_int_distribution<ks::ns_t> gap(200'000'000, 2'000'000'000);
    std::bernoulli_distribution stop_kind(0.5);
    std::vector<std::string> args{
        "--in",      file("in.wav"),         "--out",     file("out.wav"),
        "--events",  file("events.log"),     "--console", file("console.txt"),
        "--seconds", std::to_string(seconds)};
    int writereads = 0;
    int stops = 0;
    for (ks::ns_t t = 1'000'000'000 + gap(gen); t < (seconds - 2) * 1'000'000'000LL;
         t += gap(gen)) {
        bool stop = stop_kind(gen);
        (stop ? stops : writereads)++;
        args.push_back("--fault");
        args.push_back(std::string(stop ? "ssi-stop@" : "ssi-writeread@") + ks::format_time(t));
    }
    auto result = run_sim(args, dir_);
    ASSERT_EQ(result.status, 0) << result.err;

    const std::string events = korva_test::read_file(dir_ / "events.log");
    EXPECT_EQ(count_lines(events, "fault ssi-writeread"), writereads);
    EXPECT_EQ(count_lines(events, "fault ssi-stop"), stops);
    // Every stop (the faults' own, and the underflow after each failed hand-over) is followed
    // by a restart.
    EXPECT_EQ(count_lines(events, "stream start"), 1 + count_lines(events, "stream stop"));
    EXPECT_EQ(count_lines(events, "stream stop"), stops + writereads);

    const std::vector<std::int32_t> out = ks::read_input_file(file("out.wav")).left;
    // Each fault pauses the stream for about two frames.
    ASSERT_GE(out.size(), static_cast<std::size_t>(seconds) * kRate - 8 * (stops + writereads));
    const long delay = find_delay(out, in, kRate / 2);
    ASSERT_GE(delay, 256);
    // A fault loses the frames of at most two exchanges on each side alike. For one ring
    // distance (256 frames) the output then still plays input taken before the fault, and
    // then the stale receive words: at most as many frames as the lead of mode 0. Between
    // faults and to the end of the run the output is the input, delayed as at the start.
    const auto bad = mismatches(out, in, delay, kRate / 2, out.size());
    EXPECT_LE(static_cast<int>(bad.size()), stops + writereads);
    for (const Stretch& s : bad) {
        EXPECT_LE(s.length, korva_test::kThruLeadFrames) << "frames " << s.first << " and on";
    }
}

INSTANTIATE_TEST_SUITE_P(TenMinutes, StreamFaults, ::testing::Range(1u, 11u),
                         [](const auto& info) { return "seed_" + std::to_string(info.param); });

class StreamFailure : public ScratchDir {};

// The priming hand-over fails: the board is reported as not working, with the same console
// as a stream that cannot be opened, and the stream never starts.
TEST_F(StreamFailure, FailedFirstHandOverStopsWithTheFailureLines) {
    auto failed_open =
        run_sim({"--fail", "ssi-open", "--seconds", "2", "--console", file("open.txt")}, dir_);
    ASSERT_EQ(failed_open.status, 0) << failed_open.err;
    auto result = run_sim({"--fault", "ssi-writeread@0", "--seconds", "2", "--console",
                           file("console.txt"), "--events", file("events.log")},
                          dir_);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string console = korva_test::read_file(dir_ / "console.txt");
    EXPECT_TRUE(
        console.ends_with("KORVA board cannot initialize.\r\n\r\nPlease check board "
                          "connection.\r\n\r\nProgram operation stopped.\r\n"))
        << console;
    EXPECT_EQ(console, korva_test::read_file(dir_ / "open.txt"));
    const std::string events = korva_test::read_file(dir_ / "events.log");
    EXPECT_EQ(count_lines(events, "fault ssi-writeread"), 1);
    EXPECT_EQ(count_lines(events, "stream start"), 0);
}

// A stream that stops and whose restarting hand-over fails stays stopped (nothing watches
// over it): the run says so at its end and still succeeds; a stream that recovers is not
// mentioned.
TEST_F(StreamFailure, StreamStoppedForGoodIsNotedAtTheEnd) {
    auto stopped = run_sim({"--fault", "ssi-stop@1", "--fault", "ssi-writeread@1", "--seconds", "2",
                            "--console", file("c1.txt")},
                           dir_);
    EXPECT_EQ(stopped.status, 0);
    EXPECT_EQ(stopped.err, "korva_sim: the stream stopped at 1.000000000 s and did not restart\n");
    auto recovered =
        run_sim({"--fault", "ssi-stop@1", "--seconds", "2", "--console", file("c2.txt")}, dir_);
    EXPECT_EQ(recovered.status, 0);
    EXPECT_EQ(recovered.err, "");
}

// Passes of 3 ms (a block is due every 2.67 ms) from 2 s to 4 s: the main loop falls behind
// and the codec plays stale ring content, but the stream never stops, keys are still
// answered, and once passes are quick again the main loop catches up and the output is the
// input with its old delay.
TEST_F(StreamFailure, LateBlocksThenCatchUp) {
    const std::vector<std::int32_t> in = noise(9 * kRate, 99);
    ks::write_wav_codes(file("in.wav"), in);
    auto result =
        run_sim({"--in", file("in.wav"), "--out", file("out.wav"), "--events", file("events.log"),
                 "--console", file("console.txt"), "--seconds", "8", "--pass-cost-at", "2=3000000",
                 "--pass-cost-at", "4=1000", "--type", "3=p"},
                dir_);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string events = korva_test::read_file(dir_ / "events.log");
    EXPECT_EQ(count_lines(events, "stream start"), 1);
    EXPECT_EQ(count_lines(events, "stream stop"), 0);
    const std::string console = korva_test::read_file(dir_ / "console.txt");
    EXPECT_NE(console.find("p\r\nvolume(0, 1, 2) = (2048, 2048, 2048) sw = 0\r\n\r\n>"),
              std::string::npos);

    const std::vector<std::int32_t> out = ks::read_input_file(file("out.wav")).left;
    ASSERT_GE(out.size(), 8u * kRate - 64);
    const long delay = find_delay(out, in, kRate / 2);
    ASSERT_GE(delay, 256);
    EXPECT_TRUE(mismatches(out, in, delay, kRate / 2, 2 * kRate).empty());
    const auto late = mismatches(out, in, delay, 2 * kRate, 5 * kRate);
    ASSERT_FALSE(late.empty());
    EXPECT_GT(late.front().first, 2u * kRate);
    EXPECT_TRUE(mismatches(out, in, delay, 5 * kRate, out.size()).empty());
}

}  // namespace
