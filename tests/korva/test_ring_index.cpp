// Ring positions: the wrap of any int into the ring, and the folded distance the main loop's
// readiness test uses.
#include <gtest/gtest.h>

#include <climits>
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

// Negative positions need more than %, which keeps the sign: -1 % 57344 is -1, but the position is
// 57343. An exact multiple such as -57344 must give 0, not 57344.
INSTANTIATE_TEST_SUITE_P(
    Positions, RingWrap,
    testing::Values(WrapCase{0, 0}, WrapCase{57343, 57343}, WrapCase{57344, 0}, WrapCase{-1, 57343},
                    WrapCase{-256, 57088}, WrapCase{-57344, 0}, WrapCase{-57345, 57343},
                    WrapCase{-60000, 54688}, WrapCase{114687, 57343}, WrapCase{114688, 0},
                    WrapCase{-114689, 57343}, WrapCase{INT_MAX, 8191}, WrapCase{INT_MIN, 49152},
                    WrapCase{INT_MIN + 1, 49153}),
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

// Exactly half a ring changes sign: 0 to 28672 gives -28672, and 28672 to 0 gives 28672. In the
// last case both ends wrap before subtracting, which avoids int overflow: 8191 - 49152 = -40961,
// and adding 57344 gives 16383.
INSTANTIATE_TEST_SUITE_P(
    Distances, RingDistance,
    testing::Values(DiffCase{0, 160, 160}, DiffCase{57216, 32, 160}, DiffCase{160, 0, -160},
                    DiffCase{0, 28671, 28671}, DiffCase{0, 28672, -28672},
                    DiffCase{28672, 0, 28672}, DiffCase{0, 28673, -28671}, DiffCase{0, 57343, -1},
                    DiffCase{57343, 0, 1}, DiffCase{-1, 0, 1}, DiffCase{57344, 57343, -1},
                    DiffCase{12345, 12345, 0}, DiffCase{INT_MIN, INT_MAX, 8191 - 49152 + 57344}),
    [](const testing::TestParamInfo<DiffCase>& info) {
        return position_name(info.param.n) + "_to_" + position_name(info.param.m);
    });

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
