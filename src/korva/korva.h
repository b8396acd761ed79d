// korva: the firmware's interface to the audio board. Holds the two sample rings and the
// positions the codec exchange advances, the index arithmetic on ring positions, the codec
// frame exchange, the board bring-up, and the globals the rest of the firmware shares.
//
// Contexts:
//   korva_input_index, korva_output_index, korva_input_index_diff: any context (pure).
//   korva_init, korva_start: main loop, once each at start-up (korva_init first).
//   korva_write_read: the first time from korva_start (main loop), then from i2s_callback.
//   i2s_callback: the stream interrupt (priority 0), called by the sound interface driver.
#pragma once

#include <cstdint>

#include "hal_data.h"
#include "korva_board.h"

// One mono sample, scaled so that the codec's full scale is about +-1.0.
typedef struct st_pcm_float {
    float ch0;
} PCM_float;
static_assert(sizeof(PCM_float) == 4);

// Samples in each ring: 448 blocks of 128, 1792 exchanges of 32.
#define PCM_RING_LENGTH 57344
static_assert(PCM_RING_LENGTH % KORVA_BLOCK_LENGTH == 0);
// Words in one stream half: 32 frames of a left and a right slot.
#define KORVA_HALF_WORDS 64
#define KORVA_FRAMES_PER_EXCHANGE 32

// Where the rings stand in SRAM: the top 448 KiB, above everything the linker places.
constexpr uint32_t KORVA_PCM0_ADDRESS = 0x20010000u;
constexpr uint32_t KORVA_PCM1_ADDRESS = 0x20048000u;
static_assert(KORVA_PCM1_ADDRESS - KORVA_PCM0_ADDRESS == PCM_RING_LENGTH * sizeof(PCM_float));
static_assert(KORVA_PCM1_ADDRESS + PCM_RING_LENGTH * sizeof(PCM_float) ==
              BSP_SRAM_START + BSP_SRAM_SIZE);

extern PCM_float* g_pcm0;            // input ring: left channel received from the codec
extern PCM_float* g_pcm1;            // output ring: left channel sent to the codec
extern volatile int g_input_index;   // next position of g_pcm0 the exchange writes
extern volatile int g_output_index;  // next position of g_pcm1 the exchange reads

extern int32_t g_stream_tx_buf[2][KORVA_HALF_WORDS];
extern int32_t g_stream_rx_buf[2][KORVA_HALF_WORDS];
extern volatile uint32_t g_buffer_index;  // the half to hand over at the next exchange
extern volatile bool g_i2s_streaming_ready;
extern PCM_float g_zero_data;

extern volatile uint32_t g_sw_state;  // operation mode 0 .. 9
extern volatile bool g_sw_push;       // SW1 seen pressed since the timer last looked
extern int g_sw_cancel;               // SW1 lock-out countdown in timer ticks
extern volatile uint32_t g_led_pattern;
extern volatile uint32_t g_led_pattern_index;
extern volatile uint16_t g_ad_val[3];  // effect parameters, 0 .. 4095

// n modulo PCM_RING_LENGTH, in 0 .. 57343, for every int n.
int korva_input_index(int n);
int korva_output_index(int n);
// Signed distance from position n forward to m, folded into -28672 .. 28672.
int korva_input_index_diff(int n, int m);

void korva_init(void);
// 0: the stream is open and its first hand-over succeeded; 1: opening it or that hand-over
// failed (the stream then stays closed to the callback).
int korva_start(void);
void korva_write_read(void);
void i2s_callback(i2s_callback_args_t* p_args);
