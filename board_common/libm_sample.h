// The arguments at which the board's math library is compared between the host build and the
// emulated board: a dense sample of every float argument the effects pass to sinf and tanf.
//
// - sinf(x * 2 pi) of the five oscillators, 0 <= x < 1: arguments 0 .. 6.2831855. Every 29th
//   float from 2^-25 up, and 0 (the smallest phase step, 1 / 4096 / 48000, times 2 pi, is above
//   it), and every float within 4096 of each multiple of pi / 4, where the argument reduction
//   changes its case or cancels most.
// - tanf(fc * pi) of the resonator, fc = (1000 + depth x sine) / 48000 with Wah's sweep of at
//   most 799.8 Hz: arguments 0.013 .. 0.118. Every 3rd float, and every float near Radio_voice's
//   fixed 1000 Hz.
// - Every 4099th bit pattern of all 2^32, for each function: every path of the argument
//   reduction (medium and huge arguments), tanf's large-argument branch, infinities and NaNs.
//
// Both sides walk the ranges in this order and write each result's bits as a little-endian
// 32-bit word.
//
// Contexts: constants and a pure walk, usable anywhere (host program or emulated image).
#pragma once

#include <cstdint>

namespace libm_sample {

enum class Function : uint8_t { sinf, tanf };

struct Range {
    Function fn;
    uint32_t first;   // bit pattern of the first argument
    uint32_t last;    // bit pattern of the last argument (inclusive)
    uint32_t stride;  // in units in the last place
};

constexpr uint32_t NEAR = 4096;    // floats on each side of a special point
constexpr uint32_t SPARSE = 4099;  // stride over all bit patterns (a prime)

constexpr Range RANGES[] = {
    {Function::sinf, 0u, 0u, 1},  // the phase at power-up
    {Function::sinf, 0x33000000u, 0x40C90FDBu, 29},
    {Function::sinf, 0x3F490FDBu - NEAR, 0x3F490FDBu + NEAR, 1},  // pi / 4
    {Function::sinf, 0x3FC90FDBu - NEAR, 0x3FC90FDBu + NEAR, 1},  // pi / 2
    {Function::sinf, 0x4016CBE4u - NEAR, 0x4016CBE4u + NEAR, 1},  // 3 pi / 4
    {Function::sinf, 0x40490FDBu - NEAR, 0x40490FDBu + NEAR, 1},  // pi
    {Function::sinf, 0x407B53D1u - NEAR, 0x407B53D1u + NEAR, 1},  // 5 pi / 4
    {Function::sinf, 0x4096CBE4u - NEAR, 0x4096CBE4u + NEAR, 1},  // 3 pi / 2
    {Function::sinf, 0x40AFEDDFu - NEAR, 0x40AFEDDFu + NEAR, 1},  // 7 pi / 4
    {Function::sinf, 0x40C90FDBu - NEAR, 0x40C90FDBu, 1},         // 2 pi
    {Function::tanf, 0x3C567750u, 0x3DF14000u, 3},
    {Function::tanf, 0x3D860A92u - NEAR, 0x3D860A92u + NEAR, 1},  // (1000 / 48000) pi
    {Function::sinf, 0u, 0xFFFFFFFFu, SPARSE},
    {Function::tanf, 0u, 0xFFFFFFFFu, SPARSE},
};

// Calls visit(fn, argument bits) for every argument, in order.
template <typename Visit>
void for_each_argument(Visit&& visit) {
    for (const Range& r : RANGES) {
        for (uint64_t u = r.first; u <= r.last; u += r.stride) {
            visit(r.fn, static_cast<uint32_t>(u));
        }
    }
}

}  // namespace libm_sample
