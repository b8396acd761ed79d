// The nine effects at uneven settings on a seeded input, compared bit for bit with a reference
// written here from the arithmetic the effects are defined by: single precision, each
// operation rounded on its own, evaluated left to right as written, no contraction. The reference
// shares no code with the effects (only the math library's sinf and tanf), so a change of the order
// of operations, of a precision or of a constant in an effect shows here as changed bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "effect_phases.h"
#include "korva.h"
#include "noise.h"
#include "sound_effect.h"

namespace {

typedef void (*effect_fn)(int offset, int data_handling_size);

constexpr int kRing = 57344;
constexpr float kRingF = 57344.0f;
constexpr int kBlock = 128;
constexpr float kScale = 0.000244140625f;  // 1 / 4096
constexpr float kRateHz = 48000.0f;
constexpr float kTwoPiF = std::bit_cast<float>(0x40C90FDBu);
constexpr float kPiF = std::bit_cast<float>(0x40490FDBu);
constexpr float kTwoMs = std::bit_cast<float>(0x42C00001u);  // 96.00001

// The reference's own copy of the two rings and of the oscillator phases.
struct Rings {
    std::vector<float> x;  // input
    std::vector<float> y;  // output
    float phase = 0.0f;
};

int wrap(int m) {
    return m < 0 ? m + kRing : m;
}

// value = centre + depth * sin(2 pi x), then x advanced by delta and folded below 1.
float oscillate(float& x, float centre, float depth, float delta) {
    const float angle = kTwoPiF * x;
    const float sine = sinf(angle);
    const float swing = depth * sine;
    const float value = swing + centre;
    x = x + delta;
    if (x >= 1.0f) {
        x = x - 1.0f;
    }
    return value;
}

void ref_delay(Rings& r, int v1, int v2, int offset, int size) {
    const float length = (static_cast<float>(v1) * 48000.0f) * kScale;
    const int d = static_cast<int>(length);
    const float a = static_cast<float>(v2) * kScale;
    for (int k = offset; k < offset + size; k++) {
        const float echo = a * r.x[wrap(k - d)];
        r.y[k] = r.x[k] + echo;
    }
}

void ref_reverb(Rings& r, int v1, int v2, int offset, int size) {
    const float spacing = (static_cast<float>(v1) * 4800.0f) * kScale;
    const int d = static_cast<int>(spacing);
    const float a = static_cast<float>(v2) * kScale;
    float gain[11];
    gain[1] = a;
    for (int i = 2; i <= 10; i++) {
        gain[i] = a * gain[i - 1];
    }
    for (int k = offset; k < offset + size; k++) {
        float s = r.x[k];
        for (int i = 1; i <= 10; i++) {  // nearest tap first
            const float tap = gain[i] * r.x[wrap(k - i * d)];
            s = s + tap;
        }
        r.y[k] = s;
    }
}

void ref_distortion(Rings& r, int v1, int v2, int offset, int size) {
    const float gain = (static_cast<float>(v1) * kScale) * 100.0f;
    const float level = static_cast<float>(v2) * kScale;
    for (int k = offset; k < offset + size; k++) {
        const float s = r.x[k] * gain;
        r.y[k] = s > 1.0f ? level : (s < -1.0f ? -level : level * s);
    }
}

void ref_tremolo(Rings& r, int v1, int v2, int offset, int size) {
    const float depth = static_cast<float>(v1) * kScale;
    const float rate = (static_cast<float>(v2) * kScale) * 10.0f;
    const float delta = rate / kRateHz;
    for (int k = offset; k < offset + size; k++) {
        const float a = oscillate(r.phase, 1.0f, depth, delta);
        r.y[k] = r.x[k] * a;
    }
}

// The two ring positions around t = i - tau and the weight of the later one.
void read_position(int i, float tau, int& m0, int& m1, float& p) {
    float t = static_cast<float>(i) - tau;
    if (t < 0.0f) {
        t = t + kRingF;
    }
    m0 = static_cast<int>(t);
    p = t - static_cast<float>(m0);
    m1 = m0 + 1;
    m0 = m0 >= kRing ? m0 - kRing : m0;
    m1 = m1 >= kRing ? m1 - kRing : m1;
}

// The ring read tau positions before i, between its two neighbours, in single precision.
float read_between(const std::vector<float>& ring, int i, float tau) {
    int m0 = 0;
    int m1 = 0;
    float p = 0.0f;
    read_position(i, tau, m0, m1, p);
    const float first = (1.0f - p) * ring[m0];
    const float second = p * ring[m1];
    return first + second;
}

void ref_vibrart(Rings& r, int v1, int v2, int offset, int size) {
    const float depth = (static_cast<float>(v1) * kTwoMs) * kScale;
    const float rate = (static_cast<float>(v2) * kScale) * 10.0f;
    const float delta = rate / kRateHz;
    for (int i = offset; i < offset + size; i++) {
        const float tau = oscillate(r.phase, kTwoMs, depth, delta);
        int m0 = 0;
        int m1 = 0;
        float p = 0.0f;
        read_position(i, tau, m0, m1, p);
        const double w0 = 1.0 - static_cast<double>(p);
        const double first = static_cast<double>(r.x[m0]) * w0;
        const float second = p * r.x[m1];
        r.y[i] = static_cast<float>(first + static_cast<double>(second));
    }
}

void ref_chorus(Rings& r, int v1, int v2, int offset, int size) {
    const float depth = (static_cast<float>(v1) * 1200.0f) * kScale;
    const float rate = (static_cast<float>(v2) * kScale) * 1.0f;
    const float delta = rate / kRateHz;
    for (int i = offset; i < offset + size; i++) {
        const float s = r.x[i];
        const float tau = oscillate(r.phase, 1200.0f, depth, delta);
        r.y[i] = s + read_between(r.x, i, tau);
    }
}

void ref_flanger(Rings& r, int v1, int v2, int offset, int size) {
    const float depth = (static_cast<float>(v1) * kTwoMs) * kScale;
    const float rate = (static_cast<float>(v2) * kScale) * 1.0f;
    const float delta = rate / kRateHz;
    const float feedback = std::bit_cast<float>(0x3F333333u);  // 0.7
    for (int i = offset; i < offset + size; i++) {
        const float s = r.x[i];
        const float tau = oscillate(r.phase, 144.0f, depth, delta);
        const float delayed = read_between(r.y, i, tau) * feedback;
        r.y[i] = s + delayed;
    }
}

// Band-pass resonator at fc (a fraction of the sample rate) by the bilinear transform.
struct Coefficients {
    float b0, b1, b2, a1, a2;
};

Coefficients resonator(float fc, float q) {
    const float four_pi2 = (4.0f * kPiF) * kPiF;
    const float eight_pi2 = (8.0f * kPiF) * kPiF;
    const float F = tanf(fc * kPiF) / kTwoPiF;
    const float A = (F * kTwoPiF) / q;
    const float B = (F * four_pi2) * F;
    const float D = (A + 1.0f) + B;
    Coefficients c;
    c.a1 = ((F * eight_pi2) * F - 2.0f) / D;
    c.a2 = ((1.0f - A) + B) / D;
    c.b0 = A / D;
    c.b1 = 0.0f;
    c.b2 = ((F * -kTwoPiF) / q) / D;
    return c;
}

// One step of the difference equation at ring position k, from the rings' history; the
// outputs before k are the ones this run has already produced.
float filter_step(const Rings& r, const std::vector<float>& out, int k, const Coefficients& c) {
    float s = 0.0f;
    s = s + c.b0 * r.x[k];
    s = s + c.b1 * r.x[wrap(k - 1)];
    s = s + c.b2 * r.x[wrap(k - 2)];
    s = s - c.a1 * out[static_cast<std::size_t>(wrap(k - 1))];
    s = s - c.a2 * out[static_cast<std::size_t>(wrap(k - 2))];
    return s;
}

// The filters write their block only once it is filtered: the run works on a copy.
void ref_wah(Rings& r, int v1, int v2, int offset, int size) {
    const float depth = (static_cast<float>(v1) * kScale) * 800.0f;
    const float rate = (static_cast<float>(v2) * kScale) * 2.0f;
    const float delta = rate / kRateHz;
    std::vector<float> out = r.y;
    for (int k = offset; k < offset + size; k++) {
        const float fc = oscillate(r.phase, 1000.0f, depth, delta);
        out[static_cast<std::size_t>(k)] = filter_step(r, out, k, resonator(fc / kRateHz, 2.0f));
    }
    r.y = out;
}

void ref_radio_voice(Rings& r, int, int, int offset, int size) {
    const Coefficients c = resonator(1000.0f / kRateHz, 10.0f);
    std::vector<float> out = r.y;
    for (int k = offset; k < offset + size; k++) {
        out[static_cast<std::size_t>(k)] = filter_step(r, out, k, c);
    }
    r.y = out;
}

typedef void (*reference_fn)(Rings& r, int v1, int v2, int offset, int size);

struct EffectCase {
    const char* name;
    effect_fn effect;
    reference_fn reference;
    std::uint16_t volume1, volume2;
};

// The seeded rings in the firmware's rings and in a reference copy, power-up phases.
Rings power_up(std::uint16_t v1, std::uint16_t v2) {
    Rings r;
    r.x = korva_test::noise_samples(kRing, 11);
    r.y = korva_test::noise_samples(kRing, 12);
    for (int m = 0; m < kRing; m++) {
        g_pcm0[m].ch0 = r.x[static_cast<std::size_t>(m)];
        g_pcm1[m].ch0 = r.y[static_cast<std::size_t>(m)];
    }
    g_ad_val[0] = v1;
    g_ad_val[1] = v2;
    g_ad_val[2] = 777;
    reset_effect_phases();
    return r;
}

// Positions where the firmware's output ring differs from the reference's, as text.
std::string differences(const Rings& r) {
    std::string text;
    int count = 0;
    for (int m = 0; m < kRing; m++) {
        const std::uint32_t got = std::bit_cast<std::uint32_t>(g_pcm1[m].ch0);
        const std::uint32_t want = std::bit_cast<std::uint32_t>(r.y[static_cast<std::size_t>(m)]);
        if (got != want && count++ < 5) {
            char line[96];
            std::snprintf(line, sizeof line, " [%d] %08X, reference %08X;", m, got, want);
            text += line;
        }
    }
    return count == 0 ? "" : std::to_string(count) + " positions differ:" + text;
}

void PrintTo(const EffectCase& c, std::ostream* os) {
    *os << c.name << " at (" << c.volume1 << ", " << c.volume2 << ")";
}

class ReferenceTable : public testing::TestWithParam<EffectCase> {};

// Eight blocks across the end of the ring (history read from both sides of the wrap), then
// on for a stretch that lets the oscillators swing: bit for bit the reference's output.
TEST_P(ReferenceTable, BlocksMatchTheReferenceBitForBit) {
    const EffectCase& c = GetParam();
    Rings r = power_up(c.volume1, c.volume2);
    constexpr int first_block = kRing / kBlock - 4;
    constexpr int blocks = 40;
    for (int k = 0; k < blocks; k++) {
        const int offset = ((first_block + k) % (kRing / kBlock)) * kBlock;
        c.effect(offset, kBlock);
        c.reference(r, c.volume1, c.volume2, offset, kBlock);
    }
    EXPECT_EQ(differences(r), "");
}

const EffectCase kCases[] = {
    {"delay", delay, ref_delay, 3000, 1234},
    {"delay", delay, ref_delay, 1234, 3000},
    {"reverb", reverb, ref_reverb, 3000, 1234},
    {"reverb", reverb, ref_reverb, 1234, 3000},
    {"distortion", distortion, ref_distortion, 3000, 1234},
    {"distortion", distortion, ref_distortion, 1234, 3000},
    {"wah", wah, ref_wah, 3000, 1234},
    {"wah", wah, ref_wah, 1234, 3000},
    {"tremolo", tremolo, ref_tremolo, 3000, 1234},
    {"tremolo", tremolo, ref_tremolo, 1234, 3000},
    {"vibrart", vibrart, ref_vibrart, 3000, 1234},
    {"vibrart", vibrart, ref_vibrart, 1234, 3000},
    {"chorus", chorus, ref_chorus, 3000, 1234},
    {"chorus", chorus, ref_chorus, 1234, 3000},
    {"flanger", flanger, ref_flanger, 3000, 1234},
    {"flanger", flanger, ref_flanger, 1234, 3000},
    {"radio_voice", radio_voice, ref_radio_voice, 3000, 1234},
    // Rates at which a phase step one unit in the last place off (rate * (1 / 48000) for
    // rate / 48000) moves the oscillator's value within these blocks; at most rates the
    // sums round the same way and the two steps give the same samples.
    {"wah", wah, ref_wah, 2222, 1795},
    {"tremolo", tremolo, ref_tremolo, 2222, 359},
    {"vibrart", vibrart, ref_vibrart, 2222, 359},
    {"chorus", chorus, ref_chorus, 2222, 1460},
    {"flanger", flanger, ref_flanger, 2222, 1460},
};

INSTANTIATE_TEST_SUITE_P(UnevenSettings, ReferenceTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EffectCase>& info) {
                             return std::string(info.param.name) + "_" +
                                    std::to_string(info.param.volume1) + "_" +
                                    std::to_string(info.param.volume2);
                         });

// A block longer than the filters' work arrays is filtered in pieces: every position of it
// is written, with the values one continuous run of the difference equation gives.
class LongFilterBlock : public testing::TestWithParam<EffectCase> {};

TEST_P(LongFilterBlock, IsFilteredWholeAsOneRun) {
    const EffectCase& c = GetParam();
    Rings r = power_up(c.volume1, c.volume2);
    constexpr int offset = 1024;
    constexpr int size = 1000;  // seven pieces of 128 and one of 104
    const float unwritten = std::numeric_limits<float>::quiet_NaN();
    for (int m = offset; m < offset + size; m++) {
        g_pcm1[m].ch0 = unwritten;
        r.y[static_cast<std::size_t>(m)] = unwritten;
    }
    c.effect(offset, size);
    c.reference(r, c.volume1, c.volume2, offset, size);
    for (int m = offset; m < offset + size; m++) {
        ASSERT_FALSE(std::isnan(g_pcm1[m].ch0)) << "position " << m << " not written";
    }
    EXPECT_EQ(differences(r), "");
}

const EffectCase kFilterCases[] = {
    {"wah", wah, ref_wah, 3000, 1234},
    {"radio_voice", radio_voice, ref_radio_voice, 2048, 2048},
};

INSTANTIATE_TEST_SUITE_P(Filters, LongFilterBlock, testing::ValuesIn(kFilterCases),
                         [](const testing::TestParamInfo<EffectCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
