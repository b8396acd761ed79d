// The codec frame exchange: both conversions, the slot layout, the ring positions across the
// ring end, a failed hand-over, and which stream events run an exchange.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "board_sim/board.h"
#include "codec_harness.h"
#include "korva/codec_word.h"

namespace {

constexpr int N = KORVA_FRAMES_PER_EXCHANGE;

class Exchange : public testing::Test {
  protected:
    void SetUp() override { codec_test::reset_stream(); }
};

std::uint32_t bits(float x) {
    return std::bit_cast<std::uint32_t>(x);
}

TEST_F(Exchange, OutputSamplesBecomeTwentyFourBitCodesAndSaturateBeyondTheRange) {
    struct Case {
        float x;
        std::int32_t code;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {0.0f, 0x000000},
        {0.5f, 0x400000},
        {-0.5f, 0xC00000},
        {-1.0f, 0x800000},
        {std::ldexp(1.0f, -23), 0x000002},  // s = 8388609.5 rounds to the even 8388610
        {1.0f - std::ldexp(1.0f, -22), 0x7FFFFE},
        {-0.0f, 0x000000},
        // Beyond the convertible range: the nearest end code, silence for NaN.
        {1.0f - std::ldexp(1.0f, -23), 0x7FFFFF},
        {1.0f, 0x7FFFFF},
        {inf, 0x7FFFFF},
        {std::numeric_limits<float>::max(), 0x7FFFFF},
        {1e30f, 0x7FFFFF},
        {-1.0000001f, 0x800000},
        {-1e30f, 0x800000},
        {-inf, 0x800000},
        {std::numeric_limits<float>::quiet_NaN(), 0x000000},
        {-std::numeric_limits<float>::quiet_NaN(), 0x000000},
    };
    ASSERT_LE(cases.size(), static_cast<std::size_t>(N));
    for (int k = 0; k < N; k++) {
        g_pcm1[k].ch0 = k < static_cast<int>(cases.size()) ? cases[k].x : 0.25f;
        g_stream_tx_buf[0][2 * k + 1] = -1;  // a right slot never keeps an old word
    }
    korva_write_read();
    for (std::size_t k = 0; k < cases.size(); k++) {
        EXPECT_EQ(g_stream_tx_buf[0][2 * k], cases[k].code)
            << "x bits 0x" << std::hex << bits(cases[k].x);
    }
    for (int k = 0; k < N; k++) {
        EXPECT_EQ(g_stream_tx_buf[0][2 * k + 1], 0) << "right slot of frame " << k;
    }
}

TEST_F(Exchange, InputWordsBecomeFloatsFromTheirLowTwentyFourBits) {
    struct Case {
        std::uint32_t word;
        std::uint32_t x_bits;  // the single-precision result, shown in a comment
    };
    const std::vector<Case> cases = {
        {0x000000, 0x00000000},    // 0.0
        {0x7FFFFF, 0x3F7FFFFC},    // 0.99999976
        {0x800000, 0xBF7FFFFE},    // -0.99999988
        {0x000001, 0x33FFFFFE},    // 1.1920928e-07, two steps below 2^-23
        {0xFFFFFF, 0xB3FFFFFE},    // -1.1920928e-07
        {0x345678, 0x3ED159DE},    // 0.40888876
        {0x12345678, 0x3ED159DE},  // bits 31 .. 24 of a received word drop out
        {0xFF000000, 0x00000000},  // 0.0
        {0x400000, 0x3EFFFFFE},    // 0.49999994
    };
    for (int k = 0; k < N; k++) {
        g_stream_rx_buf[0][2 * k] =
            static_cast<std::int32_t>(k < static_cast<int>(cases.size()) ? cases[k].word : 0);
    }
    korva_write_read();
    for (std::size_t k = 0; k < cases.size(); k++) {
        EXPECT_EQ(bits(g_pcm0[k].ch0), cases[k].x_bits)
            << "word 0x" << std::hex << cases[k].word << " gave " << g_pcm0[k].ch0;
    }
}

TEST_F(Exchange, ReceivedRightSlotsChangeNothing) {
    std::vector<std::uint32_t> quiet_right(N);
    for (int pass = 0; pass < 2; pass++) {
        for (int k = 0; k < N; k++) {
            g_stream_rx_buf[0][2 * k] = static_cast<std::int32_t>(0x10101u * k);
            g_stream_rx_buf[0][2 * k + 1] = pass == 0 ? 0 : static_cast<std::int32_t>(0x7FFFFF - k);
        }
        g_input_index = 0;
        korva_write_read();
        for (int k = 0; k < N; k++) {
            if (pass == 0) {
                quiet_right[k] = bits(g_pcm0[k].ch0);
            } else {
                EXPECT_EQ(bits(g_pcm0[k].ch0), quiet_right[k]) << "frame " << k;
            }
        }
    }
}

TEST_F(Exchange, RoundTripMovesNoCodeByMoreThanOne) {
    const std::vector<std::int32_t> rt = codec_test::round_trip_table();
    EXPECT_EQ(rt[0x000000], 0x000000);
    EXPECT_EQ(rt[0x000001], 0x000002);
    EXPECT_EQ(rt[0x7FFFFF], 0x7FFFFE);
    EXPECT_EQ(rt[0x800000], 0x800001);  // -0.99999988 + 1.0 is 2^-23: s = 1.0 rounds to 1
    EXPECT_EQ(rt[0xFFFFFF], 0xFFFFFF);
    std::int32_t previous = -0x800000;
    for (std::int32_t code = -0x800000; code <= 0x7FFFFF; code++) {
        std::int32_t back = rt[code & 0xFFFFFF];
        ASSERT_EQ(back & ~0xFFFFFF, 0) << "code " << code;
        std::int32_t value = korva::code_of_word(back);
        ASSERT_LE(std::abs(value - code), 1) << "code " << code;
        ASSERT_GE(value, previous) << "code " << code;  // the order of codes is kept
        previous = value;
    }
}

// Output samples carry their ring position: x = p / 65536 converts to code p x 128.
TEST_F(Exchange, PositionsWrapAtTheEndOfTheEighthExchange) {
    for (int p = 0; p < PCM_RING_LENGTH; p++) {
        g_pcm1[p].ch0 = static_cast<float>(p) / 65536.0f;
    }
    g_input_index = 0;
    g_output_index = 57088;
    for (int exchange = 1; exchange <= 9; exchange++) {
        const int first = (57088 + (exchange - 1) * N) % PCM_RING_LENGTH;
        korva_write_read();
        for (int k = 0; k < N; k++) {
            ASSERT_EQ(g_stream_tx_buf[0][2 * k], (first + k) * 128)
                << "exchange " << exchange << " frame " << k;
        }
        EXPECT_EQ(g_output_index, (first + N) % PCM_RING_LENGTH) << "exchange " << exchange;
        EXPECT_EQ(g_input_index, exchange * N);
    }
}

TEST_F(Exchange, InputPositionWrapsAtTheRingEnd) {
    g_input_index = PCM_RING_LENGTH - N;
    g_pcm0[0].ch0 = 0.75f;
    for (int k = 0; k < N; k++) {
        g_stream_rx_buf[0][2 * k] = 0x400000;
    }
    korva_write_read();
    EXPECT_EQ(g_input_index, 0);
    EXPECT_EQ(bits(g_pcm0[PCM_RING_LENGTH - 1].ch0), 0x3EFFFFFEu);
    EXPECT_EQ(g_pcm0[0].ch0, 0.75f);  // nothing written past the end
}

// A failed hand-over keeps the half: its transmit words are refilled with the next samples
// and its receive words are read again, while both positions move on 256 apart.
TEST_F(Exchange, FailedHandOverKeepsTheHalfAndThePositionDistance) {
    for (int p = 0; p < PCM_RING_LENGTH; p++) {
        g_pcm1[p].ch0 = static_cast<float>(p) / 65536.0f;
    }
    for (int k = 0; k < N; k++) {
        g_stream_rx_buf[1][2 * k] = 0x1000 * (k + 1);
        g_stream_rx_buf[0][2 * k] = 0x55;
    }
    g_buffer_index = 1;
    g_input_index = 0;
    g_output_index = korva_output_index(-256);
    for (int exchange = 1; exchange <= 2; exchange++) {
        korva_write_read();
        EXPECT_EQ(g_buffer_index, 1u);
        EXPECT_EQ(g_input_index, exchange * N);
        EXPECT_EQ(korva_input_index_diff(g_output_index, g_input_index), 256);
        for (int k = 0; k < N; k++) {
            ASSERT_EQ(g_stream_tx_buf[1][2 * k], (57088 + (exchange - 1) * N + k) * 128);
            ASSERT_EQ(g_stream_tx_buf[0][2 * k], 0);
        }
    }
    for (int k = 0; k < N; k++) {
        EXPECT_EQ(bits(g_pcm0[k].ch0), bits(g_pcm0[N + k].ch0)) << "frame " << k;
        EXPECT_NE(g_pcm0[k].ch0, 0.0f);
    }
}

// Which events run an exchange, before and after the stream is ready. An exchange shows as
// both positions having moved by 32 and a driver call having taken simulated time.
TEST_F(Exchange, OnlyTxEmptyAndIdleRunAnExchangeOnceTheStreamIsReady) {
    struct Case {
        i2s_event_t event;
        bool ready;
        bool runs;
    };
    const Case cases[] = {
        {I2S_EVENT_TX_EMPTY, true, true}, {I2S_EVENT_IDLE, true, true},
        {I2S_EVENT_RX_FULL, true, false}, {I2S_EVENT_TX_EMPTY, false, false},
        {I2S_EVENT_IDLE, false, false},   {I2S_EVENT_RX_FULL, false, false},
    };
    for (const Case& c : cases) {
        g_i2s_streaming_ready = c.ready;
        g_input_index = 64;
        g_output_index = 57152;
        const board_sim::ns_t before = board_sim::now();
        i2s_callback_args_t args{};
        args.event = c.event;
        i2s_callback(&args);
        const int moved = c.runs ? N : 0;
        EXPECT_EQ(g_input_index, 64 + moved) << "event " << c.event << " ready " << c.ready;
        EXPECT_EQ(g_output_index, 57152 + moved) << "event " << c.event << " ready " << c.ready;
        EXPECT_EQ(board_sim::now() > before, c.runs) << "event " << c.event << " ready " << c.ready;
    }
}

}  // namespace
