// The front panel's looping input: every pass the same frames as the first, from memory when
// the input is short enough, else by starting its source again; an input that cannot start
// again plays once and then ends, with one note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "korva_sim/core/time.h"
#include "korva_sim/run/codec_input.h"
#include "korva_sim/run/script.h"

namespace ks = korva_sim;

namespace {

// A source of `frames` frames that counts how often it was read and started again.
struct Source {
    std::vector<std::int32_t> data;
    std::size_t at = 0;
    int rewinds = 0;
    bool can_rewind = true;

    explicit Source(std::size_t frames) {
        for (std::size_t k = 0; k < frames; k++) {
            data.push_back(static_cast<std::int32_t>(k * 31 + 1));
            data.push_back(-static_cast<std::int32_t>(k));
        }
    }
    std::size_t read(std::span<std::int32_t> out) {
        const std::size_t n = std::min(out.size(), data.size() - at);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
        at += n;
        return n / 2;
    }
    bool rewind() {
        rewinds++;
        if (!can_rewind) {
            return false;
        }
        at = 0;
        return true;
    }
};

struct LoopCase {
    const char* name;
    std::size_t frames;        // of the input
    std::uint64_t memory;      // frames kept in memory at most
    bool rewind_given;         // a rewind function at all
    bool rewind_works;         // it succeeds
    std::size_t piece;         // frames asked for at a time
    bool loops;                // expected: the input plays again and again
    bool rewinds_after_first;  // expected: passes after the first start the source again
};

class LoopingInput : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopingInput, PassesRepeatTheFirstOrSilenceFollowsOnce) {
    const LoopCase& c = GetParam();
    Source source(c.frames);
    source.can_rewind = c.rewind_works;
    ks::LoopingInput::Rewind rewind;
    if (c.rewind_given) {
        rewind = [&] { return source.rewind(); };
    }
    ks::LoopingInput input([&](std::span<std::int32_t> f) { return source.read(f); }, rewind,
                           "in.wav", c.memory);
    const std::size_t passes = 4;
    std::vector<std::int32_t> got;
    std::vector<std::int32_t> chunk(2 * c.piece);
    ::testing::internal::CaptureStderr();
    while (got.size() < 2 * passes * c.frames) {
        const std::size_t n = input.read(chunk);
        got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(2 * n));
        if (n < c.piece) {
            EXPECT_EQ(input.read(chunk), 0u) << "frames after the end";
            break;
        }
    }
    const std::string note = ::testing::internal::GetCapturedStderr();
    // The input repeated (once only if it does not loop), as far as it was read.
    std::vector<std::int32_t> expected;
    for (std::size_t p = 0; p < (c.loops ? passes + 2 + c.piece / c.frames : 1); p++) {
        expected.insert(expected.end(), source.data.begin(), source.data.end());
    }
    if (c.loops) {
        ASSERT_GE(got.size(), 2 * passes * c.frames);
        expected.resize(got.size());
    }
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the frames are not the input repeated";
    if (c.loops) {
        EXPECT_EQ(note, "");
        if (c.rewinds_after_first) {
            EXPECT_GE(source.rewinds, static_cast<int>(passes) - 1);
        } else {
            EXPECT_EQ(source.rewinds, 0) << "a pass in memory started the source again";
        }
    } else {
        EXPECT_EQ(note,
                  "korva_sim: in.wav: cannot be played again (it cannot seek): silence "
                  "from " +
                      ks::format_time(ks::frames_ns(c.frames)) + " s on\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoopingInput,
    ::testing::Values(
        LoopCase{"InMemory", 10000, 20000, true, true, 1000, true, false},
        LoopCase{"InMemoryExactlyTheBound", 10000, 10000, true, true, 777, true, false},
        LoopCase{"InMemoryPiecesLongerThanTheInput", 1000, 20000, true, true, 2500, true, false},
        LoopCase{"LongerThanTheBoundRewound", 10001, 10000, true, true, 1000, true, true},
        LoopCase{"NoMemoryRewound", 3000, 0, true, true, 64, true, true},
        LoopCase{"CannotSeekPlaysOnce", 10000, 20000, false, false, 1000, false, false},
        LoopCase{"RewindFailsPlaysOnce", 10001, 10000, true, false, 1000, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
