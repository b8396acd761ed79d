// Data-transfer channels (the transfer unit that moves stream words between memory and the
// sound interface's FIFO). The firmware only declares instances for the sound interface
// driver to use; it never calls the transfer driver itself.
//
// Contexts: types and constants only.
#pragma once

#include "platform/common.h"

typedef enum e_transfer_addr_mode {
    TRANSFER_ADDR_MODE_FIXED = 0,
    TRANSFER_ADDR_MODE_OFFSET = 1,
    TRANSFER_ADDR_MODE_INCREMENTED = 2,
    TRANSFER_ADDR_MODE_DECREMENTED = 3,
} transfer_addr_mode_t;

typedef enum e_transfer_repeat_area {
    TRANSFER_REPEAT_AREA_DESTINATION = 0,
    TRANSFER_REPEAT_AREA_SOURCE = 1,
} transfer_repeat_area_t;

typedef enum e_transfer_irq {
    TRANSFER_IRQ_END = 0,
    TRANSFER_IRQ_EACH = 1,
} transfer_irq_t;

typedef enum e_transfer_chain_mode {
    TRANSFER_CHAIN_MODE_DISABLED = 0,
    TRANSFER_CHAIN_MODE_EACH = 2,
    TRANSFER_CHAIN_MODE_END = 3,
} transfer_chain_mode_t;

typedef enum e_transfer_size {
    TRANSFER_SIZE_1_BYTE = 0,
    TRANSFER_SIZE_2_BYTE = 1,
    TRANSFER_SIZE_4_BYTE = 2,
} transfer_size_t;

typedef enum e_transfer_mode {
    TRANSFER_MODE_NORMAL = 0,
    TRANSFER_MODE_REPEAT = 1,
    TRANSFER_MODE_BLOCK = 2,
} transfer_mode_t;

// One transfer description; the sound interface driver completes it at open and at every
// hand-over, so it lives in writable memory.
typedef struct st_transfer_info {
    transfer_addr_mode_t dest_addr_mode;
    transfer_repeat_area_t repeat_area;
    transfer_irq_t irq;
    transfer_chain_mode_t chain_mode;
    transfer_addr_mode_t src_addr_mode;
    transfer_size_t size;
    transfer_mode_t mode;
    void const* volatile p_src;
    void* volatile p_dest;
    volatile uint16_t num_blocks;
    volatile uint16_t length;
} transfer_info_t;

typedef struct st_transfer_cfg {
    transfer_info_t* p_info;
    void const* p_extend;
} transfer_cfg_t;

typedef struct st_dtc_extended_cfg {
    IRQn_Type activation_source;
} dtc_extended_cfg_t;

// Control block of one transfer channel; zero-initialised, owned by the driver.
typedef struct st_dtc_instance_ctrl {
    uint32_t open;
    transfer_cfg_t const* p_cfg;
} dtc_instance_ctrl_t;

typedef void transfer_ctrl_t;

// The transfer driver's interface table (only identified, never called by the firmware).
typedef struct st_transfer_api {
    fsp_err_t (*open)(transfer_ctrl_t* p_ctrl, transfer_cfg_t const* p_cfg);
    fsp_err_t (*close)(transfer_ctrl_t* p_ctrl);
} transfer_api_t;

typedef struct st_transfer_instance {
    transfer_ctrl_t* p_ctrl;
    transfer_cfg_t const* p_cfg;
    transfer_api_t const* p_api;
} transfer_instance_t;

extern const transfer_api_t g_transfer_on_dtc;
