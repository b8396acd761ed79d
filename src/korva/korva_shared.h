// korva_shared: the state the firmware's modules share, without the drivers: the two sample
// rings and the positions the codec exchange advances, the index arithmetic on ring
// positions, the operation mode, the LED pattern, SW1's flag and lock-out, and the effect
// parameters. The sound effects see the firmware through this header alone (it includes no
// driver header, and the build gives the effects none); korva.h includes it for the rest.
//
// Contexts:
//   korva_input_index, korva_output_index, korva_input_index_diff: any context (pure).
//   The rings and globals: each one's comment says who writes it; the effects read the rings,
//   the positions and the parameters from the main loop.
#pragma once

#include <cstdint>

#include "korva_board.h"

// One mono sample, scaled so that the codec's full scale is about +-1.0.
typedef struct st_pcm_float {
    float ch0;
} PCM_float;
static_assert(sizeof(PCM_float) == 4);

// Samples in each ring: 448 blocks of 128, 1792 exchanges of 32.
#define PCM_RING_LENGTH 57344
static_assert(PCM_RING_LENGTH % KORVA_BLOCK_LENGTH == 0);

extern PCM_float* g_pcm0;            // input ring: left channel received from the codec
extern PCM_float* g_pcm1;            // output ring: left channel sent to the codec
extern volatile int g_input_index;   // next position of g_pcm0 the exchange writes
extern volatile int g_output_index;  // next position of g_pcm1 the exchange reads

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
