// hal_entry: the program's entry, the main loop (block step, mode-change step, key step,
// adjust step, SW1 poll) and the start-up hook.
//
// Contexts: hal_entry runs on the single thread, called by main, and never returns.
// R_BSP_WarmStart is called by the start-up code before main. g_modes is constant data, read
// anywhere.
#pragma once

#include <cstdint>

#include "korva_board.h"

typedef void (*effect_fn)(int offset, int data_handling_size);
typedef void (*effect_reset_fn)(void);

// One operation mode: the effect its blocks go through, the reset of the state the effect
// keeps between blocks, the message the mode-change step prints
// ("\nOperation mode(N) -> Name\n") and the LED pattern the timer shows.
struct operation_mode {
    effect_fn effect;       // nullptr: the Thru copy
    effect_reset_fn reset;  // nullptr: no state; else back to power-up (host tests only)
    const char* message;
    uint32_t led_pattern;
};

// The mode table, indexed by g_sw_state.
extern const operation_mode g_modes[KORVA_MODE_COUNT];

void hal_entry(void);
