// The effects' oscillator phases back to power-up, each by the reset its mode names in the
// firmware's mode table.
//
// Contexts: host test code only.
#pragma once

#include "hal_entry.h"

inline void reset_effect_phases() {
    for (const operation_mode& mode : g_modes) {
        if (mode.reset != nullptr) {
            mode.reset();
        }
    }
}
