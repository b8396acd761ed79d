// The board's audio interface as a live caller uses it: output taken and input supplied span by
// span, in order and without gaps, and the board run until a number of frames has been clocked.
// One board per process: this program holds a single test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "board_sim/board.h"
#include "korva/codec_word.h"
#include "run_sim.h"

namespace {

struct Span {
    bool out;  // given to the sink (else asked of the source)
    std::uint64_t first;
    std::size_t frames;
};

TEST(AudioSpans, OutThenInSpanBySpanUntilTheFramesAsked) {
    std::vector<Span> spans;
    std::vector<std::int32_t> out_left;
    board_sim::configure(board_sim::Options{});
    board_sim::set_audio(
        [&spans](std::uint64_t first, std::span<std::int32_t> frames) {
            spans.push_back({false, first, frames.size() / 2});
            for (std::size_t w = 0; w < frames.size(); w += 2) {
                EXPECT_EQ(frames[w], 0);
                // A ramp of codes on the left, something else on the right.
                frames[w] = static_cast<std::int32_t>((first + w / 2) % 4096) * 1024;
                frames[w + 1] = -1;
            }
        },
        [&spans, &out_left](std::uint64_t first, std::span<const std::int32_t> frames) {
            spans.push_back({true, first, frames.size() / 2});
            ASSERT_EQ(frames.size() % 2, 0u);
            for (std::size_t w = 0; w < frames.size(); w += 2) {
                out_left.push_back(frames[w]);
                EXPECT_EQ(frames[w + 1], 0);
            }
        });
    board_sim::power_on();
    constexpr std::uint64_t kFrames = 48000;
    ASSERT_TRUE(board_sim::run_until_frames(kFrames, 2 * board_sim::kNsPerS));
    EXPECT_GE(board_sim::frames_clocked(), kFrames);
    EXPECT_LT(board_sim::frames_clocked(), kFrames + 32);
    EXPECT_LT(board_sim::now(), board_sim::kNsPerS + board_sim::kNsPerS / 10);

    // Sink and source alternate over the same spans, which follow each other without a gap.
    ASSERT_EQ(spans.size() % 2, 0u);
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < spans.size(); i += 2) {
        EXPECT_TRUE(spans[i].out);
        EXPECT_FALSE(spans[i + 1].out);
        EXPECT_EQ(spans[i].first, next);
        EXPECT_EQ(spans[i + 1].first, next);
        EXPECT_EQ(spans[i].frames, spans[i + 1].frames);
        EXPECT_EQ(spans[i].frames, 32u);
        next += spans[i].frames;
    }
    EXPECT_EQ(next, board_sim::frames_clocked());

    // Mode 0: the ramp comes back kThruLeadFrames later (the first exchange reads a cleared
    // half, so stream frame k lands at ring position k + 32, which leaves as output frame
    // k + 32 + 288), as 24-bit codes within one code.
    ASSERT_EQ(out_left.size(), board_sim::frames_clocked());
    for (std::size_t k = 1000; k < out_left.size(); k++) {
        const std::int32_t sent =
            static_cast<std::int32_t>((k - korva_test::kThruLeadFrames) % 4096) * 1024;
        const std::int32_t heard = korva::code_of_word(out_left[k]);
        ASSERT_LE(std::abs(heard - sent), 1) << "frame " << k;
    }

    // A limit reached first.
    const board_sim::ns_t t = board_sim::now();
    EXPECT_FALSE(board_sim::run_until_frames(10 * kFrames, t + board_sim::kNsPerS / 10));
    EXPECT_GE(board_sim::now(), t + board_sim::kNsPerS / 10);
}

}  // namespace
