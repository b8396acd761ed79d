// Board bring-up: the clearing of rings and stream buffers whatever they held, the control
// line and LED pins, and the stream positions after the stream has started.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "board.h"
#include "codec_harness.h"

namespace {

constexpr std::uint32_t GARBAGE = 0xFFC01234u;  // a NaN pattern, as RAM might hold

void fill_with_garbage() {
    for (int p = 0; p < PCM_RING_LENGTH; p++) {
        g_pcm0[p].ch0 = std::bit_cast<float>(GARBAGE);
        g_pcm1[p].ch0 = std::bit_cast<float>(GARBAGE + 1);
    }
    for (int h = 0; h < 2; h++) {
        for (int w = 0; w < KORVA_HALF_WORDS; w++) {
            g_stream_tx_buf[h][w] = static_cast<std::int32_t>(GARBAGE + w);
            g_stream_rx_buf[h][w] = static_cast<std::int32_t>(GARBAGE - w);
        }
    }
}

class BringUp : public testing::Test {
  protected:
    void SetUp() override {
        codec_test::reset_stream();
        fill_with_garbage();
    }
};

TEST_F(BringUp, ClearsRingsAndBuffersAndLeavesTheControlLineHighAndTheLedOff) {
    korva_init();
    for (int p = 0; p < PCM_RING_LENGTH; p++) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(g_pcm0[p].ch0), 0u) << "input ring at " << p;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(g_pcm1[p].ch0), 0u) << "output ring at " << p;
    }
    for (int h = 0; h < 2; h++) {
        for (int w = 0; w < KORVA_HALF_WORDS; w++) {
            EXPECT_EQ(g_stream_tx_buf[h][w], 0) << "tx half " << h << " word " << w;
            EXPECT_EQ(g_stream_rx_buf[h][w], 0) << "rx half " << h << " word " << w;
        }
    }
    const std::uint16_t ctrl = 1u << 1;
    const std::uint16_t led = 1u << 6;
    EXPECT_EQ(R_PORT11->PDR & ctrl, ctrl);
    EXPECT_EQ(R_PORT11->PODR & ctrl, ctrl);
    EXPECT_EQ(R_PORT1->PDR & led, led);
    EXPECT_EQ(R_PORT1->PODR & led, 0);
    EXPECT_FALSE(simboard::led_on());
    EXPECT_FALSE(g_i2s_streaming_ready);
}

TEST_F(BringUp, StartedStreamHandedOverHalfZeroAndConvertedTheClearedOtherHalf) {
    g_input_index = 0;
    g_output_index = korva_output_index(-256);
    korva_init();
    for (int k = 0; k < 32; k++) {
        g_pcm1[57088 + k].ch0 = 0.5f;
    }
    ASSERT_EQ(korva_start(), 0);
    EXPECT_TRUE(g_i2s_streaming_ready);
    EXPECT_EQ(g_buffer_index, 1u);  // the first hand-over took half 0
    EXPECT_EQ(g_input_index, 32);
    EXPECT_EQ(g_output_index, 57120);
    for (int p = 0; p < 32; p++) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(g_pcm0[p].ch0), 0u) << "input ring at " << p;
    }
    // Half 0 went to the driver as cleared; the conversion filled the other half.
    for (int k = 0; k < 32; k++) {
        EXPECT_EQ(g_stream_tx_buf[0][2 * k], 0) << "frame " << k;
        EXPECT_EQ(g_stream_tx_buf[1][2 * k], 0x400000) << "frame " << k;
    }
}

}  // namespace
