// korva_board: the board's pins that the firmware drives by register, and the constants of
// the operation modes and the block that several modules share. Named once, here.
//
// Contexts: constants only, usable anywhere.
#pragma once

#include <cstdint>

// Port 11 pin 1 (PODR/PDR bit of R_PORT11): the audio board's control line, low while the
// bring-up clears the data, high from then on.
constexpr uint16_t KORVA_CTRL_BIT = 1u << 1;
// Port 1 pin 6 (PODR/PDR bit of R_PORT1): the mode LED, high = lit.
constexpr uint16_t KORVA_LED_BIT = 1u << 6;
// Port 1 pin 7 (PIDR bit of R_PORT1): SW1, reads 0 while pressed.
constexpr uint16_t KORVA_SW1_BIT = 1u << 7;

// Operation modes 0 (Thru) .. 9 (Radio_voice).
constexpr uint32_t KORVA_MODE_COUNT = 10;

// Samples in one block: what the main loop hands to an effect, and its readiness threshold.
constexpr int KORVA_BLOCK_LENGTH = 128;

// Positions the codec's output read position trails its input write position by.
constexpr int KORVA_OUTPUT_LAG = 256;

// Iterations of the busy delay after the control line goes high, before the timer starts.
constexpr int KORVA_BUSY_DELAY_ITERATIONS = 10000;
