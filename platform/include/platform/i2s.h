// The serial sound interface (I2S stream to the codec) driver.
//
// Contexts: R_SSI_Open from the main loop; R_SSI_WriteRead from the main loop or from the
// stream callback (interrupt). The callback registered in i2s_cfg_t runs in the interrupt
// of the stream's slots.
#pragma once

#include "platform/common.h"
#include "platform/transfer.h"

typedef enum e_i2s_event {
    I2S_EVENT_IDLE = 0,      // the interface went idle after an underflow or overflow
    I2S_EVENT_TX_EMPTY = 1,  // the transmit half has been taken: the next one is due
    I2S_EVENT_RX_FULL = 2,   // the receive half is complete
} i2s_event_t;

typedef struct st_i2s_callback_args {
    void const* p_context;
    i2s_event_t event;
} i2s_callback_args_t;

typedef enum e_i2s_pcm_width {
    I2S_PCM_WIDTH_8_BITS = 0,
    I2S_PCM_WIDTH_16_BITS = 1,
    I2S_PCM_WIDTH_18_BITS = 2,
    I2S_PCM_WIDTH_20_BITS = 3,
    I2S_PCM_WIDTH_22_BITS = 4,
    I2S_PCM_WIDTH_24_BITS = 5,
    I2S_PCM_WIDTH_32_BITS = 6,
} i2s_pcm_width_t;

typedef enum e_i2s_word_length {
    I2S_WORD_LENGTH_8_BITS = 0,
    I2S_WORD_LENGTH_16_BITS = 1,
    I2S_WORD_LENGTH_24_BITS = 2,
    I2S_WORD_LENGTH_32_BITS = 3,
} i2s_word_length_t;

typedef enum e_i2s_ws_continue {
    I2S_WS_CONTINUE_ON = 0,
    I2S_WS_CONTINUE_OFF = 1,
} i2s_ws_continue_t;

typedef enum e_i2s_mode {
    I2S_MODE_SLAVE = 0,
    I2S_MODE_MASTER = 1,
} i2s_mode_t;

typedef struct st_i2s_cfg {
    uint32_t channel;
    i2s_pcm_width_t pcm_width;
    i2s_word_length_t word_length;
    i2s_ws_continue_t ws_continue;
    i2s_mode_t operating_mode;
    transfer_instance_t const* p_transfer_tx;
    transfer_instance_t const* p_transfer_rx;
    void (*p_callback)(i2s_callback_args_t* p_args);
    void const* p_context;
    void const* p_extend;
    uint8_t rxi_ipl;
    uint8_t txi_ipl;
    uint8_t idle_err_ipl;
    IRQn_Type txi_irq;
    IRQn_Type rxi_irq;
    IRQn_Type int_irq;
} i2s_cfg_t;

typedef enum e_ssi_audio_clock {
    SSI_AUDIO_CLOCK_EXTERNAL = 0,
    SSI_AUDIO_CLOCK_INTERNAL = 1,
} ssi_audio_clock_t;

typedef enum e_ssi_clock_div {
    SSI_CLOCK_DIV_1 = 0,
    SSI_CLOCK_DIV_2 = 1,
    SSI_CLOCK_DIV_4 = 2,
    SSI_CLOCK_DIV_8 = 3,
    SSI_CLOCK_DIV_16 = 4,
    SSI_CLOCK_DIV_32 = 5,
    SSI_CLOCK_DIV_64 = 6,
    SSI_CLOCK_DIV_128 = 7,
    SSI_CLOCK_DIV_6 = 8,
    SSI_CLOCK_DIV_12 = 9,
    SSI_CLOCK_DIV_24 = 10,
    SSI_CLOCK_DIV_48 = 11,
    SSI_CLOCK_DIV_96 = 12,
} ssi_clock_div_t;

typedef struct st_ssi_extended_cfg {
    ssi_audio_clock_t audio_clock;
    ssi_clock_div_t bit_clock_div;
} ssi_extended_cfg_t;

// Control block of the sound interface; zero-initialised, owned by the driver.
typedef struct st_ssi_instance_ctrl {
    uint32_t open;
    i2s_cfg_t const* p_cfg;
} ssi_instance_ctrl_t;

typedef void i2s_ctrl_t;

// Applies the stream settings, opens both transfer channels and registers the callback; the
// stream does not start until the first hand-over.
fsp_err_t R_SSI_Open(i2s_ctrl_t* p_ctrl, i2s_cfg_t const* p_cfg);

// Hands one transmit and one receive buffer of `bytes` bytes to the driver and returns at
// once; starts the stream if it is idle. Fails on underflow, overflow or a busy stream.
fsp_err_t R_SSI_WriteRead(i2s_ctrl_t* p_ctrl, void const* p_src, void* p_dest, uint32_t bytes);

// The driver's interrupt handlers (vector table entries).
void ssi_txi_isr(void);
void ssi_rxi_isr(void);
void ssi_int_isr(void);
