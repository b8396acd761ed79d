// effect_swept_read: a read from a ring a fractional number of samples back, as the modulated
// delays (chorus, flanger, vibrart) sweep it: the two neighbouring ring positions, then the
// linear interpolation between their samples, in single precision or in double rounded once.
//
// Contexts: main loop only, from within an effect call (reads the ring it is given).
#pragma once

#include "korva_shared.h"

constexpr float PCM_RING_LENGTH_F = 57344.0f;
static_assert(PCM_RING_LENGTH_F == static_cast<float>(PCM_RING_LENGTH));

// A read position tau samples (a fraction) before ring position i: the two neighbouring ring
// positions and the weight of the later one.
struct effect_read_position {
    int m0;
    int m1;
    float p;
};

inline effect_read_position effect_fractional_position(int i, float tau) {
    float t = static_cast<float>(i) - tau;
    if (t < 0.0f) {
        t = t + PCM_RING_LENGTH_F;
    }
    effect_read_position r;
    r.m0 = static_cast<int>(t);
    r.p = t - static_cast<float>(r.m0);
    r.m1 = r.m0 + 1;
    // m1 passes the end when m0 is the last position; m0 itself does when a tiny negative t
    // rounds up to exactly 57344.0 above, and then the read takes sample 0 with p = 0.
    if (r.m0 >= PCM_RING_LENGTH) {
        r.m0 = r.m0 - PCM_RING_LENGTH;
    }
    if (r.m1 >= PCM_RING_LENGTH) {
        r.m1 = r.m1 - PCM_RING_LENGTH;
    }
    return r;
}

// Linear interpolation between the neighbours s0 and s1 at the weight p of s1, in single
// precision: both products rounded, then their sum.
inline float effect_interpolate(float s0, float s1, float p) {
    return (1.0f - p) * s0 + p * s1;
}

// The same in double precision, rounded to single once at the end: the weight 1 - p and its
// product with s0 in double, p * s1 a single-precision product widened to double.
inline float effect_interpolate_double(float s0, float s1, float p) {
    const double w0 = 1.0 - static_cast<double>(p);
    return static_cast<float>(static_cast<double>(s0) * w0 + static_cast<double>(p * s1));
}

// The sample of ring tau samples before position i, interpolated in single precision. The
// ring is read as it stands: a read of the output ring sees the samples already stored.
inline float effect_read_swept(const PCM_float* ring, int i, float tau) {
    const effect_read_position r = effect_fractional_position(i, tau);
    const float s0 = ring[r.m0].ch0;
    const float s1 = ring[r.m1].ch0;
    return effect_interpolate(s0, s1, r.p);
}

// The same, interpolated in double precision and rounded once.
inline float effect_read_swept_double(const PCM_float* ring, int i, float tau) {
    const effect_read_position r = effect_fractional_position(i, tau);
    const float s0 = ring[r.m0].ch0;
    const float s1 = ring[r.m1].ch0;
    return effect_interpolate_double(s0, s1, r.p);
}
