// effect_common: the pieces the nine effects share, private to src/sound_effect. The parameter
// snapshot and its scaling, the constants the effects compute with, the wrap of history
// positions into the ring, the low-frequency oscillator step, the resonator design routine
// and the block frame of the two filter effects.
//
// Contexts: main loop only, from within an effect call (the effects never run in an
// interrupt). sound_effect_reset_phases is for the host tests only; the firmware never calls
// it.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "korva_shared.h"

// ---- Constants ---------------------------------------------------------------------------

// 1 / 4096, the scaling of a parameter 0 .. 4095: a power of two, so every scaled value is
// exact and the scaling commutes with the other factor of a parameter.
constexpr float PARAM_SCALE = std::bit_cast<float>(0x39800000u);
static_assert(PARAM_SCALE == 1.0f / 4096.0f);

constexpr float SAMPLE_RATE_HZ = 48000.0f;
constexpr float PCM_RING_LENGTH_F = 57344.0f;
static_assert(PCM_RING_LENGTH_F == static_cast<float>(PCM_RING_LENGTH));

constexpr float PI = std::bit_cast<float>(0x40490FDBu);
static_assert(PI == 3.14159265358979323846f);
constexpr float TWO_PI = std::bit_cast<float>(0x40C90FDBu);
static_assert(TWO_PI == 2.0f * PI);
// 4 pi^2 and 8 pi^2 as the float pi times 4 (or 8) and then times pi again, each product
// rounded; one unit above the floats nearest to the true values.
constexpr float FOUR_PI_SQUARED = std::bit_cast<float>(0x421DE9E7u);
static_assert(FOUR_PI_SQUARED == (4.0f * PI) * PI);
constexpr float EIGHT_PI_SQUARED = std::bit_cast<float>(0x429DE9E7u);
static_assert(EIGHT_PI_SQUARED == (8.0f * PI) * PI);

// 2 ms of samples, 0.002 * 48000 in single precision: one unit above 96.
constexpr float TWO_MS_SAMPLES = std::bit_cast<float>(0x42C00001u);
static_assert(TWO_MS_SAMPLES == 0.002f * SAMPLE_RATE_HZ && TWO_MS_SAMPLES > 96.0f);

// The flanger's recirculation gain.
constexpr float FLANGER_FEEDBACK = std::bit_cast<float>(0x3F333333u);
static_assert(FLANGER_FEEDBACK == 0.7f);

// The most the filter work arrays hold: one block as the main loop hands it over.
constexpr int EFFECT_BLOCK_MAX = KORVA_BLOCK_LENGTH;
constexpr int EFFECT_FILTER_HISTORY = 2;
constexpr int EFFECT_FILTER_LENGTH = EFFECT_BLOCK_MAX + EFFECT_FILTER_HISTORY;

// ---- Parameters --------------------------------------------------------------------------

struct effect_params {
    int16_t volume1;
    int16_t volume2;
    int16_t volume3;
};

// The parameter snapshot every effect takes first: all three values, in order, also those the
// effect has no use for and also for an empty block.
inline effect_params effect_snapshot(void) {
    effect_params v;
    v.volume1 = static_cast<int16_t>(g_ad_val[0]);
    v.volume2 = static_cast<int16_t>(g_ad_val[1]);
    v.volume3 = static_cast<int16_t>(g_ad_val[2]);
    return v;
}

// A parameter as a fraction of full scale, 0 .. 0.999755859375, exact.
inline float effect_scale(int16_t volume) {
    return static_cast<float>(volume) * PARAM_SCALE;
}

// ---- History positions -------------------------------------------------------------------

// The ring position k samples before block position offset + n. No effect goes back further
// than one ring length, so one addition wraps it.
inline int effect_history_position(int offset, int n, int k) {
    int m = offset + n - k;
    if (m < 0) {
        m = m + PCM_RING_LENGTH;
    }
    return m;
}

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

// ---- Oscillator --------------------------------------------------------------------------

// The oscillator's phase increment per sample for a rate in Hz.
inline float effect_phase_step(float rate) {
    return rate / SAMPLE_RATE_HZ;
}

// One oscillator step: the modulated value centre + depth * sin(2 pi x) at the phase x as it
// stands, then the phase advanced by delta and folded back into 0 .. 1.
inline float effect_oscillate(float* x, float centre, float depth, float delta) {
    float value = depth * sinf(*x * TWO_PI) + centre;
    *x = *x + delta;
    if (*x >= 1.0f) {
        *x = *x - 1.0f;
    }
    return value;
}

// Each oscillating effect keeps its phase in its own source; these set one back to its
// power-up value 0.
void tremolo_reset_phase(void);
void vibrart_reset_phase(void);
void chorus_reset_phase(void);
void flanger_reset_phase(void);
void wah_reset_phase(void);
// All five phases back to power-up, for the host tests.
void sound_effect_reset_phases(void);

// ---- Resonant filters --------------------------------------------------------------------

// Second-order band-pass resonator at fc (a fraction of the sample rate) with quality factor
// Q, by the bilinear transform: fills b[0..2] and a[1..2] (a[0] = 1, not used).
void IIR_resonator(float fc, float Q, float a[3], float b[3]);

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

// The block frame of the two filter effects: load the work arrays, run the difference
// equation over them (filter(s0, s1, size)), store the result. The work arrays hold one block
// of 128, so a longer block goes in pieces of 128; each piece takes its history from the
// rings, where the piece before it has just been stored, so the result is the one a single
// long array would give. An empty block writes nothing.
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
