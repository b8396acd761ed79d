// effect_resonator: the design of the second-order band-pass resonator that wah sweeps and
// whose fixed design radio_voice holds as constants.
//
// Contexts: main loop only, from within an effect call (any context would do: it keeps no
// state).
#pragma once

// Second-order band-pass resonator at fc (a fraction of the sample rate) with quality factor
// Q, by the bilinear transform: fills b[0..2] and a[1..2] (a[0] = 1, not used).
void IIR_resonator(float fc, float Q, float a[3], float b[3]);
