// Drives the codec exchange directly, outside a board run: the stream is closed, so every
// hand-over fails and each exchange converts the half g_buffer_index names. Shared by the
// exchange tests and the whole-firmware audio tests (which need the conversions' round trip).
#pragma once

#include <cstdint>
#include <vector>

#include "board_sim/board_test_hooks.h"
#include "korva.h"

namespace codec_test {

// Closes the stream model and puts the exchange's state back to power-up.
inline void reset_stream() {
    board_sim::models::ssi_reset();
    g_i2s0_ctrl = ssi_instance_ctrl_t{};
    g_i2s_streaming_ready = false;
    g_buffer_index = 0;
    g_input_index = 0;
    g_output_index = 0;
    for (int h = 0; h < 2; h++) {
        for (int w = 0; w < KORVA_HALF_WORDS; w++) {
            g_stream_tx_buf[h][w] = 0;
            g_stream_rx_buf[h][w] = 0;
        }
    }
}

// Port registers back to reset, then every output-data bit of the ports the firmware drives
// set to 1: the bring-up must clear each bit it relies on, not find it clear.
inline void reset_ports_to_ones() {
    board_sim::models::ports_reset();
    R_PORT1->PODR = 0xFFFF;
    R_PORT11->PODR = 0xFFFF;
}

// code -> float -> code through both conversions of the exchange, for every 24-bit code:
// entry c is the code that comes back for code c.
inline std::vector<std::int32_t> round_trip_table() {
    reset_stream();
    std::vector<std::int32_t> table(1u << 24);
    for (std::uint32_t base = 0; base < (1u << 24); base += KORVA_FRAMES_PER_EXCHANGE) {
        for (int k = 0; k < KORVA_FRAMES_PER_EXCHANGE; k++) {
            g_stream_rx_buf[0][2 * k] = static_cast<std::int32_t>(base + k);
        }
        g_input_index = 0;
        korva_write_read();
        for (int k = 0; k < KORVA_FRAMES_PER_EXCHANGE; k++) {
            g_pcm1[k] = g_pcm0[k];
        }
        g_output_index = 0;
        korva_write_read();
        for (int k = 0; k < KORVA_FRAMES_PER_EXCHANGE; k++) {
            table[base + k] = g_stream_tx_buf[0][2 * k];
        }
    }
    return table;
}

}  // namespace codec_test
