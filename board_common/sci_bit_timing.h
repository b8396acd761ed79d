// The console SCI's bit timing as the chip derives it from a baud setting, written once for
// every board's UART model: the base clock cycles of one bit, from which a board forms the
// time of a character on the line (sci_char_ns).
//
// Contexts: any; a pure function of the setting.
#pragma once

#include <cstdint>

#include "platform_api.h"

// Base clock (PCLKA) cycles per bit, doubled so that the 6-cycle mode stays whole: 64, halved
// by the double-speed generator and again by the 8-cycle mode; 12 in the 6-cycle mode
// (whatever the other two bits say); times 4^cks, and times 256 / mddr with bit-rate
// modulation, which drops base clocks.
constexpr uint64_t sci_doubled_bit_clocks(const baud_setting_t& b) {
    uint64_t base = 64;
    if ((b.semr_baudrate_bits & SCI_SEMR_ABCSE) != 0) {
        base = 12;
    } else {
        if ((b.semr_baudrate_bits & SCI_SEMR_BGDM) != 0) {
            base /= 2;
        }
        if ((b.semr_baudrate_bits & SCI_SEMR_ABCS) != 0) {
            base /= 2;
        }
    }
    uint64_t clocks = base * (b.brr + 1u);
    for (int i = 0; i < b.cks; i++) {
        clocks *= 4;
    }
    if ((b.semr_baudrate_bits & SCI_SEMR_BRME) != 0 && b.mddr != 0) {
        clocks = clocks * 256 / b.mddr;
    }
    return clocks;
}

// The time of a character of 10 bits at a base clock of pclka_hz, in whole nanoseconds
// (rounded down): 10 * sci_doubled_bit_clocks(b) / 2 / PCLKA seconds.
constexpr uint64_t sci_char_ns(const baud_setting_t& b, uint64_t pclka_hz) {
    return 10 * sci_doubled_bit_clocks(b) * 1000000000u / 2 / pclka_hz;
}
