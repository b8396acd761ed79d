// effect_filter: the block frame of the two filter effects (wah, radio_voice): work arrays
// loaded from the rings with two samples of history, one step of the second-order difference
// equation, and the filtered block stored into the output ring, in pieces of at most one
// block.
//
// Contexts: main loop only, from within an effect call.
#pragma once

#include "effect_history.h"
#include "korva_shared.h"

// The most the filter work arrays hold: one block as the main loop hands it over.
constexpr int EFFECT_BLOCK_MAX = KORVA_BLOCK_LENGTH;
constexpr int EFFECT_FILTER_HISTORY = 2;
constexpr int EFFECT_FILTER_LENGTH = EFFECT_BLOCK_MAX + EFFECT_FILTER_HISTORY;

// Fill the work arrays: s0 with the two input samples before the block and the block's input,
// s1 with the two output samples before the block and zeros for the block.
inline void effect_filter_load(int offset, int size, float s0[EFFECT_FILTER_LENGTH],
                               float s1[EFFECT_FILTER_LENGTH]) {
    for (int n = 0; n < size + EFFECT_FILTER_HISTORY; n++) {
        s0[n] = g_pcm0[effect_history_position(offset, n, EFFECT_FILTER_HISTORY)].ch0;
    }
    s1[0] = g_pcm1[effect_history_position(offset, 0, 2)].ch0;
    s1[1] = g_pcm1[effect_history_position(offset, 0, 1)].ch0;
    for (int n = EFFECT_FILTER_HISTORY; n < size + EFFECT_FILTER_HISTORY; n++) {
        s1[n] = 0.0f;
    }
}

// One step of the difference equation into s1[n], which holds 0: each product rounded, then
// accumulated in this order.
inline void effect_filter_step(const float s0[EFFECT_FILTER_LENGTH], float s1[EFFECT_FILTER_LENGTH],
                               int n, const float a[3], const float b[3]) {
    s1[n] = s1[n] + b[0] * s0[n];
    s1[n] = s1[n] + b[1] * s0[n - 1];
    s1[n] = s1[n] + b[2] * s0[n - 2];
    s1[n] = s1[n] - a[1] * s1[n - 1];
    s1[n] = s1[n] - a[2] * s1[n - 2];
}

// Copy the filtered block to the output ring, once the whole block has been filtered.
inline void effect_filter_store(int offset, int size, const float s1[EFFECT_FILTER_LENGTH]) {
    for (int k = 0; k < size; k++) {
        g_pcm1[offset + k].ch0 = s1[k + EFFECT_FILTER_HISTORY];
    }
}

// Load the work arrays, run the difference equation over them (filter(s0, s1, size)), store
// the result. The work arrays hold one block of 128, so a longer block goes in pieces of 128;
// each piece takes its history from the rings, where the piece before it has just been
// stored, so the result is the one a single long array would give. An empty block writes
// nothing.
template <typename Filter>
inline void effect_filter_in_pieces(int offset, int data_handling_size, Filter filter) {
    for (int done = 0; done < data_handling_size; done += EFFECT_BLOCK_MAX) {
        const int rest = data_handling_size - done;
        const int size = rest < EFFECT_BLOCK_MAX ? rest : EFFECT_BLOCK_MAX;
        float s0[EFFECT_FILTER_LENGTH];
        float s1[EFFECT_FILTER_LENGTH];
        effect_filter_load(offset + done, size, s0, s1);
        filter(s0, s1, size);
        effect_filter_store(offset + done, size, s1);
    }
}
