// The nine sound effects, driven block by block on the two sample rings as the main loop
// drives them. Results are compared bit for bit wherever the arithmetic fixes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "effect_constants.h"
#include "effect_oscillator.h"
#include "effect_phases.h"
#include "effect_resonator.h"
#include "effect_swept_read.h"
#include "korva.h"
#include "noise.h"
#include "sound_effect.h"

namespace {

typedef void (*effect_fn)(int offset, int data_handling_size);

constexpr int kRing = PCM_RING_LENGTH;
constexpr int kBlock = 128;
constexpr int kBlocksPerRing = kRing / kBlock;

uint32_t bits(float f) {
    return std::bit_cast<uint32_t>(f);
}
float from_bits(uint32_t u) {
    return std::bit_cast<float>(u);
}

struct named_effect {
    const char* name;
    effect_fn fn;
};

const named_effect kAllEffects[] = {
    {"delay", delay},   {"reverb", reverb},   {"distortion", distortion},
    {"wah", wah},       {"tremolo", tremolo}, {"vibrart", vibrart},
    {"chorus", chorus}, {"flanger", flanger}, {"radio_voice", radio_voice},
};
const named_effect kOscillatingEffects[] = {
    {"tremolo", tremolo}, {"vibrart", vibrart}, {"chorus", chorus},
    {"flanger", flanger}, {"wah", wah},
};
const named_effect kFilterEffects[] = {{"wah", wah}, {"radio_voice", radio_voice}};

void PrintTo(const named_effect& e, std::ostream* os) {
    *os << e.name;
}

std::string effect_name(const testing::TestParamInfo<named_effect>& info) {
    return info.param.name;
}

// Deterministic test signal in -1 .. 1 with full 24-bit resolution.
void fill_noise(PCM_float* ring, uint32_t seed) {
    korva_test::Noise noise(seed);
    for (int m = 0; m < kRing; m++) {
        ring[m].ch0 = noise.sample();
    }
}

void fill(PCM_float* ring, float value) {
    for (int m = 0; m < kRing; m++) {
        ring[m].ch0 = value;
    }
}

std::vector<uint32_t> ring_bits(const PCM_float* ring) {
    std::vector<uint32_t> v(kRing);
    for (int m = 0; m < kRing; m++) {
        v[m] = bits(ring[m].ch0);
    }
    return v;
}

// Blocks of 128 as the main loop hands them over, from block `first` on, wrapping at the end
// of the ring.
void run_blocks(effect_fn fn, int first, int count) {
    for (int k = 0; k < count; k++) {
        fn(((first + k) % kBlocksPerRing) * kBlock, kBlock);
    }
}

void set_params(uint16_t v1, uint16_t v2, uint16_t v3 = 2048) {
    g_ad_val[0] = v1;
    g_ad_val[1] = v2;
    g_ad_val[2] = v3;
}

// Power-up state: both rings cleared, parameters at 2048, every oscillator at phase 0.
class Effects : public testing::Test {
  protected:
    void SetUp() override { power_up(); }
    static void power_up() {
        fill(g_pcm0, 0.0f);
        fill(g_pcm1, 0.0f);
        set_params(2048, 2048, 2048);
        reset_effect_phases();
    }
};

class EveryEffect : public Effects, public testing::WithParamInterface<named_effect> {};
class OscillatingEffect : public Effects, public testing::WithParamInterface<named_effect> {};
class FilterEffect : public Effects, public testing::WithParamInterface<named_effect> {};

// ---- Contract shared by all nine effects -------------------------------------------------

TEST_P(EveryEffect, EmptyBlockWritesNothing) {
    fill_noise(g_pcm0, 1);
    fill_noise(g_pcm1, 2);
    const std::vector<uint32_t> before = ring_bits(g_pcm1);
    for (int offset : {0, 128, 57216}) {
        GetParam().fn(offset, 0);
        GetParam().fn(offset, -1);
    }
    EXPECT_EQ(ring_bits(g_pcm1), before);
}

TEST_P(EveryEffect, Volume3ChangesNothing) {
    fill_noise(g_pcm0, 3);
    std::vector<uint32_t> reference;
    for (uint16_t v3 : {0, 2048, 4095}) {
        fill(g_pcm1, 0.0f);
        reset_effect_phases();
        set_params(2048, 2048, v3);
        run_blocks(GetParam().fn, kBlocksPerRing - 2, 4);
        if (reference.empty()) {
            reference = ring_bits(g_pcm1);
        } else {
            EXPECT_EQ(ring_bits(g_pcm1), reference) << "volume3 = " << v3;
        }
    }
}

TEST_P(EveryEffect, SilenceInSilenceOut) {
    set_params(4095, 4095, 4095);
    run_blocks(GetParam().fn, kBlocksPerRing - 4, 8);
    for (int m = 0; m < kRing; m++) {
        ASSERT_EQ(bits(g_pcm1[m].ch0), 0u) << "position " << m;
    }
}

INSTANTIATE_TEST_SUITE_P(AllNine, EveryEffect, testing::ValuesIn(kAllEffects), effect_name);

// ---- Echo effects ------------------------------------------------------------------------

struct impulse_case {
    const char* name;
    effect_fn fn;
    uint16_t volume1, volume2;
    int spacing;     // samples between taps
    int taps;        // echoes after the dry sample
    float at_pulse;  // the output at the impulse itself
};

void PrintTo(const impulse_case& c, std::ostream* os) {
    *os << c.name;
}

class EchoImpulse : public Effects, public testing::WithParamInterface<impulse_case> {};

// A unit impulse at k over one whole pass of the ring: the dry pulse at k and echo i at
// k + i * spacing with gain a^i, and nothing anywhere else (no echo of an echo).
TEST_P(EchoImpulse, EchoesFallOnTheirTapsOnly) {
    const impulse_case& c = GetParam();
    constexpr int k = 1000;
    g_pcm0[k].ch0 = 1.0f;
    set_params(c.volume1, c.volume2);
    run_blocks(c.fn, 0, kBlocksPerRing);

    const float a = static_cast<float>(c.volume2) / 4096.0f;
    std::map<int, float> expected;
    float gain = 1.0f;
    for (int i = 0; i <= c.taps; i++) {
        expected[(k + i * c.spacing) % kRing] += gain;
        gain = gain * a;
    }
    EXPECT_EQ(bits(g_pcm1[k].ch0), bits(c.at_pulse));
    for (int m = 0; m < kRing; m++) {
        const float want = expected.count(m) ? expected[m] : 0.0f;
        ASSERT_EQ(g_pcm1[m].ch0, want) << "position " << m;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, EchoImpulse,
    testing::Values(impulse_case{"delay_power_up", delay, 2048, 2048, 24000, 1, 1.0f},
                    impulse_case{"delay_longest", delay, 4095, 2048, 47988, 1, 1.0f},
                    impulse_case{"delay_one_step", delay, 1, 2048, 11, 1, 1.0f},
                    impulse_case{"delay_zero_length", delay, 0, 2048, 0, 1, 1.5f},
                    impulse_case{"delay_no_echo", delay, 2048, 0, 24000, 1, 1.0f},
                    impulse_case{"reverb_power_up", reverb, 2048, 2048, 2400, 10, 1.0f},
                    impulse_case{"reverb_widest", reverb, 4095, 2048, 4798, 10, 1.0f},
                    impulse_case{"reverb_narrowest", reverb, 1, 2048, 1, 10, 1.0f},
                    impulse_case{"reverb_zero_spacing", reverb, 0, 2048, 0, 10, 1.9990234375f},
                    impulse_case{"reverb_no_echo", reverb, 2048, 0, 2400, 10, 1.0f}),
    [](const testing::TestParamInfo<impulse_case>& info) { return info.param.name; });

// Each input position holds its own number, so an output of x + a * m names the position m
// the echo came from.
TEST_F(Effects, DelayReadsItsEchoFromTheWrappedPosition) {
    struct position_case {
        uint16_t volume1;
        int offset;
        int first_read;
    };
    const position_case cases[] = {
        {2048, 0, 33344},                        // block at 0: history from the end of the ring
        {4095, 0, 9356},                         // the longest delay
        {2048, 24064, 64},                       // no wrap needed
        {2048, 23936, 57280},                    // block straddles the wrap of its history
        {1, 128, 117},        {2048, 24000, 0},  // the first position of the ring itself
    };
    for (int m = 0; m < kRing; m++) {
        g_pcm0[m].ch0 = static_cast<float>(m);
    }
    for (const position_case& c : cases) {
        set_params(c.volume1, 2048);
        delay(c.offset, kBlock);
        for (int n = 0; n < kBlock; n++) {
            const int m = (c.first_read + n) % kRing;
            const float want = static_cast<float>(c.offset + n) + 0.5f * static_cast<float>(m);
            ASSERT_EQ(g_pcm1[c.offset + n].ch0, want)
                << "volume1 " << c.volume1 << " offset " << c.offset << " n " << n;
        }
    }
}

// ---- Amplitude effects -------------------------------------------------------------------

TEST_F(Effects, DistortionClipsAndScales) {
    struct clip_case {
        uint16_t volume1, volume2;
        float in, out;
    };
    const float exactly_one = 0.02f;  // 0.02f * 50 rounds to exactly 1.0
    ASSERT_EQ(exactly_one * 50.0f, 1.0f);
    const clip_case cases[] = {
        {2048, 2048, 0.0078125f, 0.1953125f},  // s = 0.390625, linear
        {2048, 2048, 0.03125f, 0.5f},          // s = 1.5625, clipped
        {2048, 2048, -0.03125f, -0.5f},
        {2048, 2048, exactly_one, 0.5f},  // s exactly 1.0 gives exactly the level
        {2048, 2048, -exactly_one, -0.5f},
        {4095, 4095, 0.5f, 0.999755859375f},
        {0, 2048, 0.75f, 0.0f},   // no gain
        {2048, 0, 0.75f, 0.0f},   // no level
        {2048, 0, -0.75f, 0.0f},  //
    };
    for (const clip_case& c : cases) {
        set_params(c.volume1, c.volume2);
        fill(g_pcm0, c.in);
        distortion(256, kBlock);
        for (int n = 0; n < kBlock; n++) {
            ASSERT_EQ(g_pcm1[256 + n].ch0, c.out) << "input " << c.in;
        }
    }
}

TEST_F(Effects, TremoloWithoutDepthPassesTheInputBitForBit) {
    fill_noise(g_pcm0, 4);
    g_pcm0[5].ch0 = -0.0f;
    g_pcm0[6].ch0 = 0x1p-140f;  // subnormal
    set_params(0, 4095);
    run_blocks(tremolo, 0, 100);
    for (int m = 0; m < 100 * kBlock; m++) {
        ASSERT_EQ(bits(g_pcm1[m].ch0), bits(g_pcm0[m].ch0)) << "position " << m;
    }
}

// At 5 Hz: gain 1.0 on the first sample after power-up, 1.5 a quarter period (2400 samples)
// in, 0.5 at three quarters, one period every 9600 samples.
TEST_F(Effects, TremoloGainFollowsTheOscillator) {
    fill(g_pcm0, 1.0f);
    run_blocks(tremolo, 0, 76);
    EXPECT_EQ(bits(g_pcm1[0].ch0), bits(1.0f));
    EXPECT_NE(g_pcm1[1].ch0, 1.0f);
    EXPECT_NEAR(g_pcm1[2400].ch0, 1.5f, 1e-6f);
    EXPECT_NEAR(g_pcm1[7200].ch0, 0.5f, 1e-6f);
    // The phase sum rounds at every step, so the period ends within a sample of 9600.
    EXPECT_NEAR(g_pcm1[9600].ch0, 1.0f, 1e-3f);
    for (int m = 0; m < 9600; m++) {
        ASSERT_GE(g_pcm1[m].ch0, 0.5f - 1e-6f) << "position " << m;
        ASSERT_LE(g_pcm1[m].ch0, 1.5f + 1e-6f) << "position " << m;
    }
}

// ---- Oscillating effects -----------------------------------------------------------------

// One oscillator step: the value at the phase as it stands (the centre itself at phase 0),
// then the phase advanced and folded back below 1, reaching exactly 1 included.
TEST(Oscillator, StepsAndFoldsThePhase) {
    struct step_case {
        float x, delta;
        float next;
    };
    const step_case cases[] = {
        {0.0f, 0.25f, 0.25f},
        {0.5f, 0.0f, 0.5f},                  // no rate: the phase stands
        {0.75f, 0.25f, 0.0f},                // exactly 1.0 folds to 0
        {0.9f, 0.2f, (0.9f + 0.2f) - 1.0f},  //
        {0.99f, 0.005f, 0.99f + 0.005f},     // just below 1 stays
    };
    for (const step_case& c : cases) {
        float x = c.x;
        const float value = effect_oscillate(&x, 1000.0f, 800.0f, c.delta);
        EXPECT_EQ(bits(x), bits(c.next)) << "x " << c.x << " delta " << c.delta;
        if (c.x == 0.0f) {
            EXPECT_EQ(bits(value), bits(1000.0f));
        }
    }
}

// 75 blocks (one 5 Hz period) from near the end of the ring across its wrap, once as the main
// loop runs them and once cut into calls of other lengths, with every other effect, and empty
// calls of this one, run elsewhere in the ring between the pieces. The phase must carry over
// every cut and stand still while the others run.
TEST_P(OscillatingEffect, SplitRunEqualsOneRun) {
    constexpr int first_block = kBlocksPerRing - 37;
    constexpr int blocks = 75;
    constexpr int elsewhere = 28672;  // far from the run and from what it reads
    fill_noise(g_pcm0, 5);

    run_blocks(GetParam().fn, first_block, blocks);
    const std::vector<uint32_t> one_run = ring_bits(g_pcm1);

    for (const std::vector<int>& pieces : {std::vector<int>{1, 127, 50, 0, 128, 77, 3, 100, 64, 13},
                                           std::vector<int>{128, 5}, std::vector<int>{97}}) {
        fill(g_pcm1, 0.0f);
        reset_effect_phases();
        int position = first_block * kBlock;
        int remaining = blocks * kBlock;
        for (size_t k = 0; remaining > 0; k++) {
            const int size = std::min({pieces[k % pieces.size()], remaining, kRing - position});
            GetParam().fn(position, size);
            position = (position + size) % kRing;
            remaining -= size;
            for (const named_effect& other : kAllEffects) {
                if (other.fn != GetParam().fn) {
                    other.fn(elsewhere, kBlock);
                }
            }
            GetParam().fn(elsewhere, 0);
        }
        const std::vector<uint32_t> split_run = ring_bits(g_pcm1);
        for (int m = 0; m < kRing; m++) {
            if (m >= elsewhere && m < elsewhere + kBlock) {
                continue;
            }
            ASSERT_EQ(split_run[m], one_run[m])
                << "position " << m << " with a cut every " << pieces[0] << " samples first";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Five, OscillatingEffect, testing::ValuesIn(kOscillatingEffects),
                         effect_name);

// ---- Modulated delay effects -------------------------------------------------------------

// At volume1 = 0 the delay is the base delay whatever the phase, with p = 0: chorus adds the
// input 1200 samples back, flanger 0.7 times the output 144 samples back, both wrapped to the
// end of the ring near offset 0.
TEST_F(Effects, ModulatedDelayWithoutDepthReadsTheBaseDelayExactly) {
    struct base_case {
        const char* name;
        effect_fn fn;
        bool reads_output;
        int lag;
        float gain;
    };
    const base_case cases[] = {
        {"chorus", chorus, false, 1200, 1.0f},
        {"flanger", flanger, true, 144, 0.7f},
    };
    fill_noise(g_pcm0, 6);
    fill_noise(g_pcm1, 7);
    const std::vector<uint32_t> input = ring_bits(g_pcm0);
    const std::vector<uint32_t> output = ring_bits(g_pcm1);
    set_params(0, 4095);
    for (const base_case& c : cases) {
        for (int offset : {0, 128, 1280}) {
            const std::vector<uint32_t>& ring = c.reads_output ? output : input;
            for (int m = 0; m < kRing; m++) {
                g_pcm1[m].ch0 = from_bits(output[m]);
            }
            c.fn(offset, kBlock);
            for (int n = 0; n < kBlock; n++) {
                const int i = offset + n;
                const float delayed = from_bits(ring[(i - c.lag + kRing) % kRing]);
                ASSERT_EQ(bits(g_pcm1[i].ch0), bits(g_pcm0[i].ch0 + delayed * c.gain))
                    << c.name << " at " << i;
            }
        }
    }
}

// On a ramp input (each position holding its own number) the interpolated read gives back the
// read position itself, so the output shows the delay. vibrart at volume1 = 0 delays by
// exactly 96.00001 samples, one unit in the last place above 96.
TEST_F(Effects, VibrartBaseDelayIsTwoMilliseconds) {
    for (int m = 0; m < kRing; m++) {
        g_pcm0[m].ch0 = static_cast<float>(m);
    }
    set_params(0, 2048);
    run_blocks(vibrart, 0, 2);
    for (int i = 97; i < 2 * kBlock; i++) {
        const float want = static_cast<float>(i - 96) - 0x1p-17f;
        ASSERT_EQ(bits(g_pcm1[i].ch0), bits(want)) << "position " << i;
    }
}

// At full depth and rate the delay sweeps its whole range once per period, from the base delay
// at power-up up to its maximum a quarter period in. The ramp input shows the delay: vibrart
// outputs i - tau, chorus i + (i - tau).
TEST_F(Effects, ModulatedDelaySweepsItsRange) {
    struct sweep_case {
        const char* name;
        effect_fn fn;
        int dry;  // 1 if the dry ramp is added
        double period, lowest, highest, tolerance;
    };
    const sweep_case cases[] = {
        {"vibrart", vibrart, 0, 48000.0 / 9.99755859375, 0.0234375, 191.97657, 1e-3},
        {"chorus", chorus, 1, 48000.0 / 0.999755859375, 0.29296875, 2399.707, 2e-2},
    };
    constexpr int skip = 20 * kBlock;  // past the wrap of the first read positions
    for (const sweep_case& c : cases) {
        power_up();
        for (int m = 0; m < kRing; m++) {
            g_pcm0[m].ch0 = static_cast<float>(m);
        }
        set_params(4095, 4095);
        const int end = skip + static_cast<int>(c.period) + 1;
        run_blocks(c.fn, 0, end / kBlock + 1);
        std::vector<double> tau;
        for (int i = skip; i < end; i++) {
            tau.push_back((1 + c.dry) * static_cast<double>(i) - g_pcm1[i].ch0);
        }
        const auto [lo, hi] = std::minmax_element(tau.begin(), tau.end());
        EXPECT_NEAR(*lo, c.lowest, c.tolerance) << c.name;
        EXPECT_NEAR(*hi, c.highest, c.tolerance) << c.name;
        // Phase 0 at position 0, so the maxima fall a quarter period in and a period apart.
        double quarter = c.period / 4.0;
        while (quarter < skip) {
            quarter += c.period;
        }
        EXPECT_NEAR(static_cast<double>(skip + (hi - tau.begin())), quarter, c.period / 400.0)
            << c.name;
    }
}

// The read position for a delay tau before ring position i: both neighbours always inside
// the ring, and a position just below 0 that rounds up to 57344.0 reads sample 0 whole.
TEST(FractionalPosition, WrapsIntoTheRing) {
    struct position_case {
        int i;
        float tau;
        int m0, m1;
        float p;
    };
    const position_case cases[] = {
        {200, 100.25f, 99, 100, 0.75f},
        {0, 0.5f, 57343, 0, 0.5f},                // m1 wraps past the end
        {0, 1.0f, 57343, 0, 0.0f},                //
        {5, 5.001f, 0, 1, 0.0f},                  // -0.001 + 57344 rounds to 57344.0
        {128, 0.0234375f, 127, 128, 0.9765625f},  // shortest vibrart delay: m1 is i
        {10, 4.0f, 6, 7, 0.0f},                   // exactly on a sample
        {10, 10.0f, 0, 1, 0.0f},
        {100, 1200.25f, 56243, 56244, 0.75f},
    };
    for (const position_case& c : cases) {
        const effect_read_position r = effect_fractional_position(c.i, c.tau);
        EXPECT_EQ(r.m0, c.m0) << "i " << c.i << " tau " << c.tau;
        EXPECT_EQ(r.m1, c.m1) << "i " << c.i << " tau " << c.tau;
        EXPECT_EQ(bits(r.p), bits(c.p)) << "i " << c.i << " tau " << c.tau;
    }
}

// The two interpolations, with values worked out exactly by hand (rational arithmetic): where
// the double-precision sum rounds once and the single-precision one rounds three times, the
// results part.
TEST(Interpolation, SingleAndDoublePrecision) {
    struct lerp_case {
        uint32_t s0, s1, p;
        uint32_t in_double, in_single;
    };
    const lerp_case cases[] = {
        {0x3E8E3F55u, 0xBE82AA38u, 0x3F0C38FBu, 0xBC67A45Au, 0xBC67A460u},
        {0x3F403EA1u, 0xBEBEB8F9u, 0x3F31FEE1u, 0xBCF73EDDu, 0xBCF73EE0u},
        {0xBEFDB025u, 0xBE9C45EAu, 0x3EBA73A1u, 0xBEDA368Du, 0xBEDA368Eu},
        {0xBF5AE9A2u, 0x3D92F902u, 0x3EBB3B94u, 0xBF0423F3u, 0xBF0423F2u},
        {0x3F21DB50u, 0xBF2377D5u, 0x00000000u, 0x3F21DB50u, 0x3F21DB50u},  // p = 0: s0
        {0x3F800000u, 0x3F800000u, 0x3F000000u, 0x3F800000u, 0x3F800000u},  // halfway
    };
    for (const lerp_case& c : cases) {
        const float s0 = from_bits(c.s0);
        const float s1 = from_bits(c.s1);
        const float p = from_bits(c.p);
        EXPECT_EQ(bits(effect_interpolate_double(s0, s1, p)), c.in_double) << std::hex << c.s0;
        EXPECT_EQ(bits(effect_interpolate(s0, s1, p)), c.in_single) << std::hex << c.s0;
    }
}

// At volume1 = 4095 and 5 Hz the vibrato delay falls to 0.0234375 samples three quarters of a
// period (7200 samples) after power-up: that output takes the sample that has just arrived,
// with weight 1 - 0.0234375.
TEST_F(Effects, VibrartAtFullDepthReadsTheCurrentSample) {
    constexpr int i = 7200;
    g_pcm0[i].ch0 = 1.0f;
    set_params(4095, 2048);
    run_blocks(vibrart, 0, i / kBlock + 1);
    EXPECT_NEAR(g_pcm1[i].ch0, 0.9765625f, 1e-4f);
    EXPECT_EQ(g_pcm1[i - 1].ch0, 0.0f);
}

// Around three quarters of the 1 Hz period the flanger's delay is about 48 samples: an impulse
// at the first sample of a block comes back 0.7 times as strong inside the same block, which
// only happens if each sample is stored before the next one is computed (computed into a
// buffer and stored afterwards, the rest of the block would stay silent).
TEST_F(Effects, FlangerRecirculatesWithinOneBlock) {
    constexpr int block = 281;  // 35968 samples in, phase about 0.749
    constexpr int i = block * kBlock;
    set_params(4095, 4095);
    g_pcm0[i].ch0 = 1.0f;
    run_blocks(flanger, 0, block + 1);
    EXPECT_EQ(g_pcm1[i].ch0, 1.0f);
    int echo = 1;
    while (echo < kBlock && g_pcm1[i + echo].ch0 == 0.0f) {
        echo++;
    }
    ASSERT_EQ(echo, 48);
    EXPECT_NEAR(g_pcm1[i + echo].ch0 + g_pcm1[i + echo + 1].ch0, 0.7f, 1e-3f);
}

// ---- Resonant filter effects -------------------------------------------------------------

// The filter coefficients below hold for a tangent that is correctly rounded at the 1000 Hz
// argument; this libm must provide that.
TEST(Resonator, TangentIsCorrectlyRoundedAtTheCentreFrequency) {
    const float fc = 1000.0f / 48000.0f;
    ASSERT_EQ(bits(fc), 0x3CAAAAABu);
    const float arg = fc * PI;
    const float correct = static_cast<float>(std::tan(static_cast<long double>(arg)));
    EXPECT_EQ(bits(tanf(arg)), bits(correct));
    EXPECT_EQ(bits(correct / TWO_PI), 0x3C2AE929u);
}

TEST(Resonator, CoefficientsAtTheCentreFrequency) {
    struct coefficient_case {
        float Q;
        uint32_t a1, a2, b0;
    };
    const coefficient_case cases[] = {
        {10.0f, 0xBFFC2A08u, 0x3F7CAE21u, 0x3BD477ADu},  // radio_voice
        {2.0f, 0xBFF5CA16u, 0x3F6FD214u, 0x3D016F67u},   // wah at a zero sine
    };
    for (const coefficient_case& c : cases) {
        float a[3];
        float b[3];
        IIR_resonator(1000.0f / 48000.0f, c.Q, a, b);
        EXPECT_EQ(bits(a[1]), c.a1) << "Q " << c.Q;
        EXPECT_EQ(bits(a[2]), c.a2) << "Q " << c.Q;
        EXPECT_EQ(bits(b[0]), c.b0) << "Q " << c.Q;
        EXPECT_EQ(bits(b[1]), 0u) << "Q " << c.Q;
        EXPECT_EQ(bits(b[2]), c.b0 ^ 0x80000000u) << "Q " << c.Q;
    }
}

// With the sweep stopped (no rate at phase 0, or no depth) the wah is one fixed resonator at
// 1000 Hz: an impulse rings the same wherever it falls. With the sweep running it does not.
TEST_F(Effects, WahIsFixedAt1000HzWhenTheSweepStands) {
    struct sweep_case {
        uint16_t volume1, volume2;
        bool fixed;
    };
    const sweep_case cases[] = {{2048, 0, true}, {0, 2048, true}, {2048, 2048, false}};
    for (const sweep_case& c : cases) {
        std::vector<float> response[2];
        const int pulse[2] = {5, 3 * kBlock + 70};
        for (int k = 0; k < 2; k++) {
            power_up();
            set_params(c.volume1, c.volume2);
            g_pcm0[pulse[k]].ch0 = 1.0f;
            run_blocks(wah, 0, 8);
            response[k].assign(&g_pcm1[pulse[k]].ch0, &g_pcm1[pulse[k]].ch0 + 300);
        }
        if (c.fixed) {
            EXPECT_EQ(bits(response[0][0]), 0x3D016F67u) << "volume1 " << c.volume1;
            EXPECT_EQ(response[0], response[1]) << "volume1 " << c.volume1;
        } else {
            EXPECT_NE(response[0], response[1]);
        }
    }
}

// With the output history (0, 1) before a block and silent input, the block's first output is
// -a1, which gives away the resonance frequency. At full depth and rate (about 2 Hz, 24006
// samples a period) the sweep reaches 1000 + 799.8 Hz a quarter period in and 1000 - 799.8 Hz
// at three quarters.
TEST_F(Effects, WahSweepsAroundTheCentreFrequency) {
    struct sweep_case {
        int block;
        float lowest_hz, highest_hz;
    };
    const sweep_case cases[] = {{47, 1799.3f, 1800.3f}, {140, 199.9f, 200.9f}};
    const auto minus_a1 = [](float hz) {
        float a[3];
        float b[3];
        IIR_resonator(hz / 48000.0f, 2.0f, a, b);
        return -a[1];
    };
    for (const sweep_case& c : cases) {
        power_up();
        set_params(4095, 4095);
        run_blocks(wah, 0, c.block);
        g_pcm1[c.block * kBlock - 2].ch0 = 0.0f;
        g_pcm1[c.block * kBlock - 1].ch0 = 1.0f;
        wah(c.block * kBlock, kBlock);
        EXPECT_GT(g_pcm1[c.block * kBlock].ch0, minus_a1(c.highest_hz)) << "block " << c.block;
        EXPECT_LT(g_pcm1[c.block * kBlock].ch0, minus_a1(c.lowest_hz)) << "block " << c.block;
    }
}

// The first block after a mode change starts from the two output samples the previous mode
// left before it, at offset 0 from the end of the ring; what the output ring held at the
// block's own positions plays no part.
TEST_P(FilterEffect, StartsFromThePreviousOutput) {
    float a[3];
    float b[3];
    IIR_resonator(1000.0f / 48000.0f, GetParam().fn == wah ? 2.0f : 10.0f, a, b);
    for (int offset : {0, 1280}) {
        std::vector<uint32_t> blocks[2];
        for (int k = 0; k < 2; k++) {
            power_up();
            set_params(2048, 0);
            fill(g_pcm1, k == 0 ? 0.0f : 1.0e6f);
            g_pcm1[(offset + kRing - 2) % kRing].ch0 = -0.25f;
            g_pcm1[(offset + kRing - 1) % kRing].ch0 = 0.5f;
            GetParam().fn(offset, kBlock);
            const std::vector<uint32_t> ring = ring_bits(g_pcm1);
            blocks[k].assign(ring.begin() + offset, ring.begin() + offset + kBlock);
        }
        const float y0 = (0.0f - a[1] * 0.5f) - a[2] * -0.25f;
        const float y1 = (0.0f - a[1] * y0) - a[2] * 0.5f;
        EXPECT_EQ(blocks[0][0], bits(y0)) << "offset " << offset;
        EXPECT_EQ(blocks[0][1], bits(y1)) << "offset " << offset;
        EXPECT_EQ(blocks[1], blocks[0]) << "offset " << offset;
    }
}

// An impulse rings through the filter with its feed-forward coefficients: b0 on the pulse,
// b2 two samples later, with the feedback of the earlier outputs.
TEST_P(FilterEffect, ImpulseResponseStartsWithTheCoefficients) {
    float a[3];
    float b[3];
    IIR_resonator(1000.0f / 48000.0f, GetParam().fn == wah ? 2.0f : 10.0f, a, b);
    set_params(2048, 0);
    g_pcm0[0].ch0 = 1.0f;
    run_blocks(GetParam().fn, 0, 2);
    const float y0 = b[0];
    const float y1 = 0.0f - a[1] * y0;
    const float y2 = (b[2] - a[1] * y1) - a[2] * y0;
    EXPECT_EQ(bits(g_pcm1[0].ch0), bits(y0));
    EXPECT_EQ(bits(g_pcm1[1].ch0), bits(y1));
    EXPECT_EQ(bits(g_pcm1[2].ch0), bits(y2));
}

INSTANTIATE_TEST_SUITE_P(Both, FilterEffect, testing::ValuesIn(kFilterEffects), effect_name);

}  // namespace
