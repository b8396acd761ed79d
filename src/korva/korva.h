// korva: the firmware's interface to the audio board: the codec frame exchange with its
// stream buffers, where the rings stand in SRAM, and the board bring-up. The rings, ring
// positions and the globals the rest of the firmware shares are in korva_shared.h, which this
// header includes.
//
// Contexts:
//   korva_init, korva_start: main loop, once each at start-up (korva_init first).
//   korva_write_read: the first time from korva_start (main loop), then from i2s_callback.
//   i2s_callback: the stream interrupt (priority 0), called by the sound interface driver.
#pragma once

#include <cstdint>

#include "hal_data.h"
#include "korva_board.h"
#include "korva_shared.h"

// Words in one stream half: 32 frames of a left and a right slot.
#define KORVA_HALF_WORDS 64
#define KORVA_FRAMES_PER_EXCHANGE 32

// Where the rings stand in SRAM: the top 448 KiB, above everything the linker places.
constexpr uint32_t KORVA_PCM0_ADDRESS = 0x20010000u;
constexpr uint32_t KORVA_PCM1_ADDRESS = 0x20048000u;
static_assert(KORVA_PCM1_ADDRESS - KORVA_PCM0_ADDRESS == PCM_RING_LENGTH * sizeof(PCM_float));
static_assert(KORVA_PCM1_ADDRESS + PCM_RING_LENGTH * sizeof(PCM_float) ==
              BSP_SRAM_START + BSP_SRAM_SIZE);

extern int32_t g_stream_tx_buf[2][KORVA_HALF_WORDS];
extern int32_t g_stream_rx_buf[2][KORVA_HALF_WORDS];
extern volatile uint32_t g_buffer_index;  // the half to hand over at the next exchange
extern volatile bool g_i2s_streaming_ready;
extern PCM_float g_zero_data;

void korva_init(void);
// 0: the stream is open and its first hand-over succeeded; 1: opening it or that hand-over
// failed (the stream then stays closed to the callback).
int korva_start(void);
void korva_write_read(void);
void i2s_callback(i2s_callback_args_t* p_args);
