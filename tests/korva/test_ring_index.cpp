// Ring positions: the wrap of any int into the ring, and the folded distance the main loop's
// readiness test uses, at the values where a rule changed by one step shows: 0, the ring
// length and half of it, one less and one more, and the extremes of int.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>

#include "korva.h"

namespace {

// A position as a test name: 57344, minus_256.
std::string position_name(int n) {
    // Test names may hold only letters, digits and underscores, so the sign is spelled out.
    // Widening before negating matters for INT_MIN, whose negation does not fit in an int.
    return n < 0 ? "minus_" + std::to_string(-static_cast<long long>(n)) : std::to_string(n);
}

struct WrapCase {
    int n;
    int expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct's raw bytes.
void PrintTo(const WrapCase& c, std::ostream* os) {
    *os << c.n << " -> " << c.expected;
}

class RingWrap : public testing::TestWithParam<WrapCase> {};

TEST_P(RingWrap, BothRingsWrapAnyIntIntoTheRing) {
    const WrapCase& c = GetParam();
    EXPECT_EQ(korva_input_index(c.n), c.expected);
    EXPECT_EQ(korva_output_index(c.n), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, RingWrap,
    testing::Values(WrapCase{0, 0}, WrapCase{57343, 57343}, WrapCase{57344, 0}, WrapCase{-1, 57343},
                    WrapCase{-256, 57088}, WrapCase{-57344, 0}, WrapCase{-57345, 57343},
                    WrapCase{-60000, 54688}, WrapCase{114687, 57343}, WrapCase{114688, 0},
                    WrapCase{-114689, 57343}, WrapCase{INT_MAX, 8191}, WrapCase{INT_MIN, 49152},
                    WrapCase{INT_MIN + 1, 49153}, WrapCase{1, 1}, WrapCase{57345, 1},
                    WrapCase{-57343, 1}, WrapCase{114689, 1}, WrapCase{-114688, 0},
                    WrapCase{-114687, 1}, WrapCase{INT_MAX - 1, 8190}),
    [](const testing::TestParamInfo<WrapCase>& info) { return position_name(info.param.n); });

// The expected distance is signed, from n to m: positive when m lies ahead of n.
struct DiffCase {
    int n;
    int m;
    int expected;
};

void PrintTo(const DiffCase& c, std::ostream* os) {
    *os << "(" << c.n << ", " << c.m << ") -> " << c.expected;
}

class RingDistance : public testing::TestWithParam<DiffCase> {};

TEST_P(RingDistance, FoldsToTheShorterWayRound) {
    const DiffCase& c = GetParam();
    EXPECT_EQ(korva_input_index_diff(c.n, c.m), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Distances, RingDistance,
    testing::Values(DiffCase{0, 160, 160}, DiffCase{57216, 32, 160}, DiffCase{160, 0, -160},
                    DiffCase{0, 28671, 28671}, DiffCase{0, 28672, -28672},
                    DiffCase{28672, 0, 28672}, DiffCase{0, 28673, -28671}, DiffCase{0, 57343, -1},
                    DiffCase{57343, 0, 1}, DiffCase{-1, 0, 1}, DiffCase{57344, 57343, -1},
                    DiffCase{12345, 12345, 0}, DiffCase{INT_MIN, INT_MAX, 8191 - 49152 + 57344},
                    DiffCase{57344, 28672, -28672}, DiffCase{28672, 57344, 28672},
                    DiffCase{28671, 0, -28671}),
    [](const testing::TestParamInfo<DiffCase>& info) {
        return position_name(info.param.n) + "_to_" + position_name(info.param.m);
    });

// Every pair of the positions where the fold turns: 0 and 1, half a ring and either side of
// it, the last position. A distance of exactly half a ring is +28672 when m lies below n in
// the ring and -28672 when it lies above.
TEST(RingDistance, FoldsAtHalfARingBetweenBoundaryPositions) {
    constexpr std::array<int, 6> kPositions = {0, 1, 28671, 28672, 28673, 57343};
    constexpr int kExpected[6][6] = {
        {0, 1, 28671, -28672, -28671, -1},  // from 0
        {-1, 0, 28670, 28671, -28672, -2},  // from 1
        {-28671, -28670, 0, 1, 2, -28672},  // from 28671
        {28672, -28671, -1, 0, 1, 28671},   // from 28672
        {28671, 28672, -2, -1, 0, 28670},   // from 28673
        {1, 2, 28672, -28671, -28670, 0},   // from 57343
    };
    for (std::size_t i = 0; i < kPositions.size(); i++) {
        for (std::size_t j = 0; j < kPositions.size(); j++) {
            EXPECT_EQ(korva_input_index_diff(kPositions[i], kPositions[j]), kExpected[i][j])
                << "from " << kPositions[i] << " to " << kPositions[j];
        }
    }
}

// Any int stands for its position in the ring, whichever side of the ring it lies: the
// distance between two ints is the distance between their positions, also at half a ring
// (57344 is position 0, so from 57344 to 28672 is -28672 as from 0).
TEST(RingDistance, AnyIntStandsForItsPosition) {
    constexpr std::int64_t kLength = PCM_RING_LENGTH;
    constexpr std::array<int, 20> kValues = {
        INT_MIN, INT_MIN + 1, -114688, -57345, -57344, -57343, -1,     0,      1,           28671,
        28672,   28673,       57343,   57344,  57345,  114687, 114688, 114689, INT_MAX - 1, INT_MAX,
    };
    auto position = [](int n) { return static_cast<int>(((n % kLength) + kLength) % kLength); };
    for (int n : kValues) {
        ASSERT_EQ(korva_input_index(n), position(n)) << n;
        for (int m : kValues) {
            EXPECT_EQ(korva_input_index_diff(n, m),
                      korva_input_index_diff(position(n), position(m)))
                << "from " << n << " to " << m;
        }
    }
}

TEST(RingDistance, StaysWithinHalfARingForEveryPairOfPositions) {
    // Every pair at a coarse stride, and every distance from position 0.
    for (int n = 0; n < PCM_RING_LENGTH; n += 977) {
        for (int m = 0; m < PCM_RING_LENGTH; m += 13) {
            int d = korva_input_index_diff(n, m);
            // Both bounds are inclusive because half a ring can come out with either sign.
            ASSERT_GE(d, -28672);
            ASSERT_LE(d, 28672);
            // The distance must lead back to m even across the ring's end: from 0 to 57343 it is
            // -1, and position -1 wraps to 57343.
            ASSERT_EQ(korva_input_index(n + d), m) << n << " " << m;
        }
    }
}

}  // namespace
