// The codec's word format, shared by the boards and the host program: a 24-bit code in bits
// 23 .. 0 of a 32-bit word.
//
// Contexts: constants and pure functions, any context.
#pragma once

#include <cstdint>

namespace korva {

// The 24-bit code held in bits 23 .. 0 of a codec word, sign-extended; bits 31 .. 24 of the
// word are ignored.
constexpr std::int32_t code_of_word(std::int32_t word) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(word) << 8) >> 8;
}

static_assert(code_of_word(0x00800000) == -8388608 && code_of_word(0x7F7FFFFF) == 8388607);

}  // namespace korva
