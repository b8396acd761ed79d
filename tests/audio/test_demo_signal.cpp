// The built-in demo input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "korva_sim/audio/demo_signal.h"
#include "korva_sim/audio/input_audio.h"

namespace ks = korva_sim;

namespace {

std::uint64_t fnv1a(const std::vector<std::int32_t>& codes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::int32_t code : codes) {
        const auto bits = static_cast<std::uint32_t>(code);
        for (int byte = 0; byte < 4; ++byte) {
            h ^= (bits >> (8 * byte)) & 0xFFu;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

TEST(DemoSignal, IsTheFixedSignal) {
    const ks::InputAudio demo = ks::demo_input();
    ASSERT_EQ(demo.left.size(), 8u * 48000u);
    EXPECT_EQ(demo.right, std::vector<std::int32_t>(demo.left.size(), 0));
    EXPECT_EQ(demo.note, "");
    // Any change to the signal, or arithmetic that differs on this machine, shows here.
    EXPECT_EQ(fnv1a(demo.left), 0x464d9c45ab1240e0ull);
}

TEST(DemoSignal, PeaksAtMinusSixDecibelsWithSilenceAfterTheImpulses) {
    const std::vector<std::int32_t> x = ks::demo_input().left;
    std::int32_t peak = 0;
    for (const std::int32_t v : x) {
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_LE(peak, 4194304);  // 0.5 of full scale
    EXPECT_GE(peak, 4000000);

    // Each impulse is one sample followed by silence, so echoes and ringing stand alone.
    struct Impulse {
        std::size_t at;
        std::int32_t code;
        std::size_t silent_until;
    };
    for (const Impulse& i : {Impulse{2400, 4194304, 24000}, Impulse{24000, -4194304, 48000},
                             Impulse{360000, 4194304, 384000}}) {
        SCOPED_TRACE(i.at);
        EXPECT_EQ(x[i.at - 1], 0);
        EXPECT_EQ(x[i.at], i.code);
        for (std::size_t n = i.at + 1; n < i.silent_until; ++n) {
            ASSERT_EQ(x[n], 0) << "at " << n;
        }
    }
}

}  // namespace
