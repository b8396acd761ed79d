// effect_history: the ring position a whole number of samples back from a position of the
// block, for the effects that read the input's (or the output's) history.
//
// Contexts: any context (pure).
#pragma once

#include "korva_shared.h"

// The ring position k samples before block position offset + n. No effect goes back further
// than one ring length, so one addition wraps it.
inline int effect_history_position(int offset, int n, int k) {
    int m = offset + n - k;
    if (m < 0) {
        m = m + PCM_RING_LENGTH;
    }
    return m;
}
