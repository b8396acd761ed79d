// Modes and parameters through the whole firmware: a mode selected by its key processes the
// audio from the first block after its announcement, a parameter key takes effect at the next
// block, and an oscillating mode runs on without a step at block boundaries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korva_sim/audio/input_reader.h"
#include "korva_sim/audio/wav_writer.h"
#include "noise.h"
#include "run_sim.h"

namespace {

constexpr std::int64_t kFrameNum = 62500;  // one frame period is 62500 / 3 ns
constexpr std::int64_t kFrameDen = 3;
constexpr int kBlock = 128;
// A sample clocked in at ring position n leaves as output frame n + 288: the codec's frame k
// lands at ring position k + 32 (the first exchange reads the cleared receive half) and
// leaves as frame k + the lead of mode 0. The block at position o becomes ready once the
// input has reached o + 160, that is when the pair ending at stream frame o + 128 is in.
constexpr std::int64_t kOutputLead = static_cast<std::int64_t>(korva_test::kThruLeadFrames) - 32;
// Time from a key's stop bit to its announcement: the pass that echoes it and the pass after.
constexpr std::int64_t kAnnounceNs = 3000;

using Dir = korva_test::ScratchFolder;

// Noise at a quarter of full scale (about -12 dBFS).
std::vector<std::int32_t> noise(std::size_t frames) {
    return korva_test::noise_codes(frames, 12345, 2);
}

std::vector<std::int32_t> output_left(const std::string& path) {
    return korva_sim::read_input_file(path).left;
}

// When the stream started, from the events log.
std::int64_t stream_start(const korva_test::SimResult& out) {
    auto starts = out.named("stream");
    EXPECT_FALSE(starts.empty());
    return starts.empty() ? 0 : starts.front().t_ns;
}

// The first output frame of the first block that becomes ready after a key whose stop bit
// completes at key_ns.
std::int64_t first_frame_after(std::int64_t key_ns, std::int64_t start_ns) {
    for (std::int64_t o = 0;; o += kBlock) {
        std::int64_t ready = start_ns + (o + kBlock) * kFrameNum / kFrameDen;
        if (ready > key_ns + kAnnounceNs) {
            return o + kOutputLead;
        }
    }
}

// Time the stop bit of the byte typed at t_ns completes (115200 bit/s, ten bits).
std::int64_t key_done(std::int64_t t_ns) {
    return t_ns + 10LL * 1'000'000'000 / 115200;
}

std::int64_t first_difference(const std::vector<std::int32_t>& a,
                              const std::vector<std::int32_t>& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

bool block_differs(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b,
                   std::int64_t first) {
    for (std::int64_t i = first; i < first + kBlock; i++) {
        if (a[static_cast<std::size_t>(i)] != b[static_cast<std::size_t>(i)]) {
            return true;
        }
    }
    return false;
}

class ModeKey : public testing::TestWithParam<int> {};

TEST_P(ModeKey, ProcessesFromTheFirstBlockAfterItsAnnouncement) {
    const int mode = GetParam();
    Dir dir;
    korva_sim::write_wav_codes(dir / "in.wav", noise(96000));
    const std::int64_t key_at = 500'000'000;
    korva_test::SimResult thru = korva_test::run_sim_logged(
        {"--batch", "--seconds", "1.5", "--in", dir / "in.wav", "--out", dir / "thru.wav"});
    korva_test::SimResult switched =
        korva_test::run_sim_logged({"--batch", "--seconds", "1.5", "--in", dir / "in.wav", "--out",
                                    dir / "mode.wav", "--type", "0.5=" + std::to_string(mode)});
    ASSERT_NE(switched.console.find("Operation mode(" + std::to_string(mode) + ")"),
              std::string::npos);

    auto a = output_left(dir / "thru.wav");
    auto b = output_left(dir / "mode.wav");
    std::int64_t expected = first_frame_after(key_done(key_at), stream_start(switched));
    std::int64_t diff = first_difference(a, b);
    ASSERT_GE(diff, expected) << "the mode acted before its announcement";
    EXPECT_TRUE(block_differs(a, b, expected)) << "the first block after it was not processed";
}

INSTANTIATE_TEST_SUITE_P(EveryEffect, ModeKey, testing::Range(1, 10),
                         [](const auto& info) { return "mode_" + std::to_string(info.param); });

TEST(ParameterKey, TakesEffectAtTheNextBlock) {
    Dir dir;
    korva_sim::write_wav_codes(dir / "in.wav", noise(96000));
    const std::int64_t key_at = 700'000'000;
    // Distortion keeps no state, so the outputs differ exactly where the level changed.
    std::vector<std::string> base = {"--batch",      "--seconds", "1.2",  "--in",
                                     dir / "in.wav", "--type",    "0.2=3"};
    auto with = base;
    with.insert(with.end(), {"--type", "0.7=e", "--out", dir / "with.wav"});
    auto without = base;
    without.insert(without.end(), {"--out", dir / "without.wav"});
    korva_test::SimResult out = korva_test::run_sim_logged(with);
    korva_test::run_sim_logged(without);
    ASSERT_NE(out.console.find("volume(1) -100 -> 1948"), std::string::npos);

    auto a = output_left(dir / "with.wav");
    auto b = output_left(dir / "without.wav");
    std::int64_t expected = first_frame_after(key_done(key_at), stream_start(out));
    EXPECT_EQ(first_difference(a, b), expected);
}

// The block step comes before the mode-change step in a pass: the block of the pass that
// announces a new mode still runs the old one. Passes of 3 ms (longer than a block period,
// too short a stretch to make a block late) give every pass a ready block. "3e" arrives in
// one pass: that pass reads the mode key; the next announces mode 3, runs its block, and only
// then reads e, which lowers Distortion's level. So the first Distortion block already has
// the lowered level: from the first frame that differs from Thru on, the output is the one
// of a run that has had mode 3 at the lowered level all along (Distortion keeps no state).
TEST(PassOrder, TheAnnouncingPassStillRunsTheOldMode) {
    Dir dir;
    korva_sim::write_wav_codes(dir / "in.wav", noise(96000));
    const std::vector<std::string> base = {"--batch",       "--seconds",      "1",
                                           "--in",          dir / "in.wav",   "--pass-cost-at",
                                           "0.497=3000000", "--pass-cost-at", "0.510=1000"};
    auto run = [&](const std::string& name, std::vector<std::string> keys) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--out", dir / name});
        args.insert(args.end(), keys.begin(), keys.end());
        return korva_test::run_sim_logged(args);
    };
    run("thru.wav", {});
    const korva_test::SimResult both = run("both.wav", {"--type", "0.5015=3e"});
    run("lowered.wav", {"--type", "0.2=3", "--type", "0.3=e"});
    ASSERT_NE(both.console.find("Operation mode(3)"), std::string::npos);
    ASSERT_NE(both.console.find("volume(1) -100 -> 1948"), std::string::npos);

    const auto thru = output_left(dir / "thru.wav");
    const auto got = output_left(dir / "both.wav");
    const auto lowered = output_left(dir / "lowered.wav");
    const std::int64_t first = first_difference(thru, got);
    ASSERT_GT(first, 0) << "mode 3 never ran";
    ASSERT_EQ(got.size(), lowered.size());
    for (std::size_t k = static_cast<std::size_t>(first); k < got.size(); k++) {
        ASSERT_EQ(got[k], lowered[k])
            << "frame " << k << ", " << k - first << " after the first Distortion frame";
    }
}

// The block step's readiness: a block is processed in the first pass after the input has run
// more than a block beyond it, that is after the exchange that brings the input to 160 past
// the block's start (the pair ending at stream frame o + 128); one exchange earlier (the input
// exactly a block ahead) is not yet. A mode key swept in steps of 50 us over a whole block
// period, across every phase of its four exchanges: each block around the key ran the old mode
// if its exchange came before the key's announcement, the new one if after. Distortion keeps
// no state, so a block in the new mode is the block of a run in Distortion all along.
TEST(BlockReadiness, EachBlockRunsTheModeOfThePassAfterItsExchange) {
    Dir dir;
    korva_sim::write_wav_codes(dir / "in.wav", noise(48000));
    const std::vector<std::string> base = {"--batch", "--seconds", "0.6", "--in", dir / "in.wav"};
    auto run = [&](const std::string& name, std::vector<std::string> keys) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--out", dir / name});
        args.insert(args.end(), keys.begin(), keys.end());
        return korva_test::run_sim_logged(args);
    };
    const korva_test::SimResult thru_run = run("thru.wav", {});
    run("distortion.wav", {"--type", "0.01=3"});
    const auto thru = output_left(dir / "thru.wav");
    const auto distortion = output_left(dir / "distortion.wav");
    const std::int64_t start = stream_start(thru_run);
    // A key whose announcement lies this close to an exchange could go either way by a pass
    // or two; the sweep keeps clear of it.
    constexpr std::int64_t kMargin = 5000;

    const std::int64_t first_key = 500'000'000;
    const std::int64_t step = 50'000;
    int old_and_new = 0;  // keys with both modes among the blocks checked
    for (std::int64_t key_at = first_key; key_at < first_key + 2'700'000; key_at += step) {
        SCOPED_TRACE("key at " + korva_test::seconds(key_at));
        const korva_test::SimResult r =
            run("key.wav", {"--type", korva_test::seconds(key_at) + "=3"});
        ASSERT_NE(r.console.find("Operation mode(3)"), std::string::npos);
        const auto got = output_left(dir / "key.wav");
        ASSERT_EQ(got.size(), thru.size());
        const std::int64_t announced = key_done(key_at) + kAnnounceNs;
        const std::int64_t key_block =
            (announced - start) * kFrameDen / kFrameNum / kBlock * kBlock;
        bool seen[2] = {false, false};
        for (std::int64_t o = key_block - 2 * kBlock; o <= key_block + 2 * kBlock; o += kBlock) {
            const std::int64_t ready = start + (o + kBlock) * kFrameNum / kFrameDen;
            ASSERT_GT(std::abs(ready - announced), kMargin) << "the sweep hit an exchange";
            const bool expect_new = ready > announced;
            const auto& expected = expect_new ? distortion : thru;
            const std::int64_t first = o + kOutputLead;
            bool same = true;
            for (std::int64_t k = first; k < first + kBlock; k++) {
                same = same &&
                       got[static_cast<std::size_t>(k)] == expected[static_cast<std::size_t>(k)];
            }
            EXPECT_TRUE(same) << "the block at " << o << ", ready at " << korva_test::seconds(ready)
                              << ", ran the " << (expect_new ? "old" : "new") << " mode";
            seen[expect_new ? 1 : 0] = true;
        }
        old_and_new += seen[0] && seen[1] ? 1 : 0;
    }
    EXPECT_EQ(old_and_new, 54);
}

TEST(Tremolo, RunsOnWithoutAStepAtBlockBoundariesForMinutes) {
    Dir dir;
    // A constant input shows the gain curve itself.
    const std::int32_t level = 0x200000;  // 0.25
    std::vector<std::int32_t> dc(48000 * 200, level);
    korva_sim::write_wav_codes(dir / "dc.wav", dc);
    korva_test::run_sim_logged(
        {"--batch", "--in", dir / "dc.wav", "--out", dir / "out.wav", "--type", "0.1=5"});
    auto y = output_left(dir / "out.wav");
    ASSERT_GT(y.size(), dc.size());

    // Depth 0.5 at 5 Hz: the output moves by at most 0.25 x 0.5 x 2 pi x 5 / 48000 per
    // sample, about 686 codes; a phase step at a boundary would be far larger.
    const std::int64_t max_step = 700;
    std::int64_t largest = 0;
    std::int32_t lo = level;
    std::int32_t hi = level;
    for (std::size_t k = 48000; k + 1 < dc.size(); k++) {
        largest = std::max<std::int64_t>(largest, std::abs(y[k + 1] - y[k]));
        lo = std::min(lo, y[k]);
        hi = std::max(hi, y[k]);
    }
    EXPECT_LE(largest, max_step);
    // And it really swings between gains 0.5 and 1.5.
    EXPECT_NEAR(lo, level / 2, 64);
    EXPECT_NEAR(hi, level * 3 / 2, 64);
}

}  // namespace

namespace {

class QuietPasses : public korva_test::ScratchDir {};

// Letting time jump over quiet main-loop passes must not change anything: the same script
// with every pass run gives the same console, events and audio, byte for byte. The scripts
// make the loop's backlog large where a skip would show: keys typed faster than passes run,
// SW1, both stream faults, a constant slow pass, and stretches of slow passes that leave
// well over a hundred blocks to catch up (a skip before they are done delays them).
TEST_F(QuietPasses, SkippingThemChangesNoOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        const char* expect_console;
    };
    const std::vector<Case> cases = {
        {"keys, press, faults and slow stretches",
         {"--seconds",      "3.2",          "--type",         "0.3=7",
          "--type",         "0.5=pwq",      "--press",        "1.0",
          "--pass-cost-at", "1.1=30000000", "--pass-cost-at", "1.55=1000",
          "--fault",        "ssi-stop@1.8", "--fault",        "ssi-writeread@2.0",
          "--type",         "2.1=9",        "--pass-cost-at", "2.2=3000000",
          "--pass-cost-at", "2.4=1000",     "--type",         "2.3=e",
          "--press",        "2.6:0.05",     "--pass-cost-at", "2.7=20000000",
          "--pass-cost-at", "3.0=1000"},
         "Operation mode(9)"},
        {"a constant slow pass",
         {"--seconds", "2.5", "--pass-cost", "150000", "--type", "0.3=3qwertyasdfghzxcvbn",
          "--type", "0.8=p8", "--press", "1.0", "--fault", "ssi-writeread@1.3", "--fault",
          "ssi-stop@1.6", "--type", "1.9=2wsx"},
         "Operation mode(2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outputs[2];
        for (int every = 0; every < 2; every++) {
            const std::string tag = every != 0 ? "every" : "skip";
            std::vector<std::string> args = {"--batch"};
            args.insert(args.end(), c.script.begin(), c.script.end());
            args.insert(args.end(), {"--console", file(tag + ".txt"), "--events",
                                     file(tag + ".log"), "--out", file(tag + ".wav")});
            if (every != 0) {
                args.push_back("--no-skip");
            }
            const korva_test::SimResult r = korva_test::run_sim(args, dir_);
            ASSERT_EQ(r.status, 0) << r.err;
            outputs[every] = korva_test::read_file(file(tag + ".txt"));
            EXPECT_NE(outputs[every].find(c.expect_console), std::string::npos);
            outputs[every] += korva_test::read_file(file(tag + ".log"));
            outputs[every] += korva_test::read_file(file(tag + ".wav"));
        }
        // Not EXPECT_EQ: the outputs are megabytes.
        EXPECT_TRUE(outputs[0] == outputs[1]) << "a skipped run differs from a full one";
    }
}

}  // namespace
