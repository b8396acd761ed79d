// The firmware's sinf and tanf are the board's (newlib's single-precision code, compiled for
// the host as the board's library was). Each argument below lies in the range an effect uses
// and is one where the host's own libm gives a neighbouring float; the values are the board's
// (checked on the emulated board by tools/test_emulated.sh, which compares whole ranges).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

struct libm_case {
    uint32_t arg;
    uint32_t board;  // the board's result
    uint32_t host;   // what the host's libm (glibc) gives instead
};

// The oscillators' sine of x * 2 pi, 0 <= x < 1.
constexpr libm_case SINF_CASES[] = {
    {0x3DA3B37Eu, 0x3DA386E1u, 0x3DA386E2u},
    {0x3DD91D69u, 0x3DD8B55Bu, 0x3DD8B55Cu},
    {0x40554493u, 0xBE421CFDu, 0xBE421CFEu},
    {0x40879E0Au, 0xBF63BC3Fu, 0xBF63BC3Eu},
};

// The resonator's tangent of fc * pi, for Wah's 200 .. 1800 Hz.
constexpr libm_case TANF_CASES[] = {
    {0x3CFE8633u, 0x3CFE9B2Du, 0x3CFE9B2Cu},
    {0x3D77874Du, 0x3D77D48Du, 0x3D77D48Eu},
    {0x3DC3C6B1u, 0x3DC45FEAu, 0x3DC45FEBu},
};

// Arguments pass through a volatile so that the compiler cannot fold the calls.
uint32_t call(float (*fn)(float), uint32_t arg) {
    volatile float x = std::bit_cast<float>(arg);
    return std::bit_cast<uint32_t>(fn(x));
}

float call_sinf(float x) {
    return sinf(x);
}
float call_tanf(float x) {
    return tanf(x);
}

TEST(BoardLibm, SinfRoundsAsTheBoard) {
    for (const libm_case& c : SINF_CASES) {
        EXPECT_EQ(call(call_sinf, c.arg), c.board) << std::hex << "sinf of 0x" << c.arg;
        EXPECT_NE(c.board, c.host);
    }
}

TEST(BoardLibm, TanfRoundsAsTheBoard) {
    for (const libm_case& c : TANF_CASES) {
        EXPECT_EQ(call(call_tanf, c.arg), c.board) << std::hex << "tanf of 0x" << c.arg;
        EXPECT_NE(c.board, c.host);
    }
}

}  // namespace
