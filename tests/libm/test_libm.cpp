// The firmware's sinf and tanf are the board's (newlib's single-precision code with the board's
// fused multiply-adds written as fmaf). The first arguments below lie in the range an effect
// uses and are ones where the host's own libm gives a neighbouring float; the others are where
// a fused multiply-add changes the result. The values are the board's (checked on the emulated
// board by tools/test_emulated.sh, which compares whole ranges). On an x86-64 host both
// builds of the library, portable and with FMA instructions, give them, and the program takes
// the FMA build where the CPU has the instructions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#if __has_include("board_sim/libm/paths.h")
#include "board_sim/libm/paths.h"
#define KORVA_LIBM_PATHS 1
#endif

namespace {

struct libm_case {
    uint32_t arg;
    uint32_t board;  // the board's result
    uint32_t host;   // what the host's libm (glibc) gives instead
};

// The oscillators' sine of x * 2 pi, 0 <= x < 1.
constexpr libm_case kSinfCases[] = {
    {0x3DA3B37Eu, 0x3DA386E1u, 0x3DA386E2u},
    {0x3DD91D69u, 0x3DD8B55Bu, 0x3DD8B55Cu},
    {0x40554493u, 0xBE421CFDu, 0xBE421CFEu},
    {0x40879E0Au, 0xBF63BC3Fu, 0xBF63BC3Eu},
};

// The resonator's tangent of fc * pi, for Wah's 200 .. 1800 Hz.
constexpr libm_case kTanfCases[] = {
    {0x3CFE8633u, 0x3CFE9B2Du, 0x3CFE9B2Cu},
    {0x3D77874Du, 0x3D77D48Du, 0x3D77D48Eu},
    {0x3DC3C6B1u, 0x3DC45FEAu, 0x3DC45FEBu},
};

// Where the board's library fuses a multiply-add that changes the result: each path of sinf and
// tanf (the kernels near 0, the reduction by pi / 2 of small, medium and huge arguments, tanf's
// large-argument branch and its accurate -1 / tan), at an argument of the emulated board's
// sample. A build that drops one of the fused operations, or rounds its product, gives
// `unfused` (newlib compiled without any) or another neighbour.
struct fused_case {
    const char* path;
    bool tan;  // tanf, else sinf
    uint32_t arg;
    uint32_t board;
    uint32_t unfused;
};

constexpr fused_case kFusedCases[] = {
    {"sinf kernel, 0.0110507", false, 0x3C350E0Fu, 0x3C350D1Du, 0x3C350D1Eu},
    {"sinf near pi/4, 0.785894", false, 0x3F493059u, 0x3F351BEBu, 0x3F351BECu},
    {"sinf near -pi/4, -0.846831", false, 0xBF58C9EDu, 0xBF3FCA9Au, 0xBF3FCA9Bu},
    {"sinf medium, 2.35635", false, 0x4016CE68u, 0x3F34FDD6u, 0x3F34FDD5u},
    {"sinf medium, -2.42373", false, 0xC01B1E56u, 0xBF286432u, 0xBF286433u},
    {"sinf huge, 244.576", false, 0x4374937Du, 0xBEE702ACu, 0xBEE702ADu},
    {"sinf huge, -206.718", false, 0xC34EB7E6u, 0x3F162684u, 0x3F162683u},
    {"tanf kernel, 0.0132493", true, 0x3C59136Fu, 0x3C5916AFu, 0x3C5916B0u},
    {"tanf kernel, -0.163699", true, 0xBE27A0C0u, 0xBE292439u, 0xBE292438u},
    {"tanf -1/tan, 0.903093", true, 0x3F67311Fu, 0x3FA25437u, 0x3FA25436u},
    {"tanf -1/tan, -0.919150", true, 0xBF6B4D65u, 0xBFA7CD32u, 0xBFA7CD31u},
    {"tanf medium, 2.56766", true, 0x4024548Fu, 0xBF2582F5u, 0xBF2582F4u},
    {"tanf medium, -2.48334", true, 0xC01EEF0Du, 0x3F45F784u, 0x3F45F785u},
    {"tanf huge, 205.172", true, 0x434D2C1Bu, 0x3FBA48A4u, 0x3FBA48A5u},
    {"tanf huge, -209.408", true, 0xC3516867u, 0x3FEEE018u, 0x3FEEE017u},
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
    for (const libm_case& c : kSinfCases) {
        EXPECT_EQ(call(call_sinf, c.arg), c.board) << std::hex << "sinf of 0x" << c.arg;
        EXPECT_NE(c.board, c.host);
    }
}

TEST(BoardLibm, TanfRoundsAsTheBoard) {
    for (const libm_case& c : kTanfCases) {
        EXPECT_EQ(call(call_tanf, c.arg), c.board) << std::hex << "tanf of 0x" << c.arg;
        EXPECT_NE(c.board, c.host);
    }
}

TEST(BoardLibm, FusedMultiplyAddsRoundAsTheBoard) {
    for (const fused_case& c : kFusedCases) {
        uint32_t got = call(c.tan ? call_tanf : call_sinf, c.arg);
        EXPECT_EQ(got, c.board) << c.path << std::hex << ": 0x" << got << ", the board's 0x"
                                << c.board << (got == c.unfused ? " (as without fusion)" : "");
        EXPECT_NE(c.board, c.unfused);
    }
}

#ifdef KORVA_LIBM_PATHS

struct Build {
    const char* name;
    float (*sinf)(float);
    float (*tanf)(float);
};

TEST(BoardLibm, BothBuildsRoundAsTheBoard) {
    __builtin_cpu_init();
    std::vector<Build> builds = {
        {"portable", korva_newlib_portable_sinf, korva_newlib_portable_tanf}};
    if (__builtin_cpu_supports("fma")) {
        builds.push_back({"fma", korva_newlib_fma_sinf, korva_newlib_fma_tanf});
    }
    for (const Build& b : builds) {
        for (const libm_case& c : kSinfCases) {
            EXPECT_EQ(call(b.sinf, c.arg), c.board) << b.name << std::hex << " sinf of 0x" << c.arg;
        }
        for (const libm_case& c : kTanfCases) {
            EXPECT_EQ(call(b.tanf, c.arg), c.board) << b.name << std::hex << " tanf of 0x" << c.arg;
        }
        for (const fused_case& c : kFusedCases) {
            EXPECT_EQ(call(c.tan ? b.tanf : b.sinf, c.arg), c.board) << b.name << " " << c.path;
        }
    }
}

TEST(BoardLibm, TheProgramTakesTheFmaBuildWhereTheCpuHasIt) {
    __builtin_cpu_init();
    EXPECT_EQ(std::string(korva_libm_path()), __builtin_cpu_supports("fma") ? "fma" : "portable");
}

#endif

}  // namespace
