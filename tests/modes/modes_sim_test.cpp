// Modes and parameters through the whole firmware: a mode selected by its key processes the
// audio from the first block after its announcement, a parameter key takes effect at the next
// block, and an oscillating mode runs on without a step at block boundaries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_io.h"
#include "sim_run.h"

namespace {

constexpr std::int64_t FRAME_NUM = 62500;  // one frame period is 62500 / 3 ns
constexpr std::int64_t FRAME_DEN = 3;
constexpr int BLOCK = 128;
// A sample clocked in at ring position n leaves as output frame n + 288 (the receive and
// transmit pairing and the ring distance); the block at position o becomes ready once the
// input has reached o + 160, that is when the pair ending at stream frame o + 128 is in.
constexpr std::int64_t OUTPUT_LEAD = 288;
// Time from a key's stop bit to its announcement: the pass that echoes it and the pass after.
constexpr std::int64_t ANNOUNCE_NS = 3000;

struct Dir {
    std::string path;
    Dir() {
        char t[] = "/tmp/korva_modes_XXXXXX";
        path = mkdtemp(t);
    }
    ~Dir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::vector<std::int32_t> noise(std::size_t frames) {
    std::vector<std::int32_t> codes(frames);
    std::uint32_t state = 12345;
    for (auto& c : codes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<std::int32_t>(state >> 8) - 0x800000;
        c /= 4;  // about -12 dBFS
    }
    return codes;
}

std::vector<std::int32_t> output_left(const std::string& path) {
    return korva_sim::read_input_file(path).left;
}

// When the stream started, from the events log.
std::int64_t stream_start(const sim_run::Output& out) {
    auto starts = out.named("stream");
    EXPECT_FALSE(starts.empty());
    return starts.empty() ? 0 : starts.front().t_ns;
}

// The first output frame of the first block that becomes ready after a key whose stop bit
// completes at key_ns.
std::int64_t first_frame_after(std::int64_t key_ns, std::int64_t start_ns) {
    for (std::int64_t o = 0;; o += BLOCK) {
        std::int64_t ready = start_ns + (o + BLOCK) * FRAME_NUM / FRAME_DEN;
        if (ready > key_ns + ANNOUNCE_NS) {
            return o + OUTPUT_LEAD;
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
    for (std::int64_t i = first; i < first + BLOCK; i++) {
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
    sim_run::Output thru = sim_run::run(
        {"--batch", "--seconds", "1.5", "--in", dir / "in.wav", "--out", dir / "thru.wav"});
    sim_run::Output switched =
        sim_run::run({"--batch", "--seconds", "1.5", "--in", dir / "in.wav", "--out",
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

INSTANTIATE_TEST_SUITE_P(EveryEffect, ModeKey, testing::Range(1, 10));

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
    sim_run::Output out = sim_run::run(with);
    sim_run::run(without);
    ASSERT_NE(out.console.find("volume(1) -100 -> 1948"), std::string::npos);

    auto a = output_left(dir / "with.wav");
    auto b = output_left(dir / "without.wav");
    std::int64_t expected = first_frame_after(key_done(key_at), stream_start(out));
    EXPECT_EQ(first_difference(a, b), expected);
}

TEST(Tremolo, RunsOnWithoutAStepAtBlockBoundariesForMinutes) {
    Dir dir;
    // A constant input shows the gain curve itself.
    const std::int32_t level = 0x200000;  // 0.25
    std::vector<std::int32_t> dc(48000 * 200, level);
    korva_sim::write_wav_codes(dir / "dc.wav", dc);
    sim_run::run({"--batch", "--in", dir / "dc.wav", "--out", dir / "out.wav", "--type", "0.1=5"});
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

// Letting time jump over quiet main-loop passes must not change anything: the same script
// with every pass run gives the same console, events and audio, byte for byte.
TEST(QuietPasses, SkippingThemChangesNoOutput) {
    Dir dir;
    const std::vector<std::string> script = {"--batch",
                                             "--seconds",
                                             "3",
                                             "--type",
                                             "0.3=7",
                                             "--type",
                                             "0.5=pwq",
                                             "--press",
                                             "1.0",
                                             "--fault",
                                             "ssi-stop@1.5",
                                             "--fault",
                                             "ssi-writeread@1.7",
                                             "--type",
                                             "2.0=9",
                                             "--pass-cost-at",
                                             "2.2=3000000",
                                             "--pass-cost-at",
                                             "2.4=1000",
                                             "--type",
                                             "2.3=e"};
    auto skipped = script;
    skipped.insert(skipped.end(), {"--out", dir / "skip.wav"});
    auto every = script;
    every.insert(every.end(), {"--no-skip", "--out", dir / "every.wav"});
    sim_run::Output a = sim_run::run(skipped);
    sim_run::Output b = sim_run::run(every);
    EXPECT_EQ(a.console, b.console);
    ASSERT_EQ(a.events.size(), b.events.size());
    for (std::size_t i = 0; i < a.events.size(); i++) {
        EXPECT_EQ(a.events[i].t_ns, b.events[i].t_ns) << a.events[i].name;
        EXPECT_EQ(a.events[i].name + a.events[i].value, b.events[i].name + b.events[i].value);
    }
    EXPECT_EQ(sim_run::read_file(dir / "skip.wav"), sim_run::read_file(dir / "every.wav"));
    EXPECT_NE(a.console.find("Operation mode(9)"), std::string::npos);
}

}  // namespace
