// The I/O port driver: applies a pin table (pin functions and levels) at start-up.
//
// Contexts: R_IOPORT_Open from the start-up hook (before main).
#pragma once

#include "platform/common.h"

// Pin configuration bits.
constexpr uint32_t IOPORT_CFG_PORT_DIRECTION_OUTPUT = 0x00000004u;
constexpr uint32_t IOPORT_CFG_PORT_OUTPUT_HIGH = 0x00000001u;
constexpr uint32_t IOPORT_CFG_ANALOG_ENABLE = 0x00008000u;
constexpr uint32_t IOPORT_CFG_PERIPHERAL_PIN = 0x00010000u;
// Peripheral function select, in bits 28 .. 24.
constexpr uint32_t IOPORT_PRV_PFS_PSEL_OFFSET = 24;
constexpr uint32_t IOPORT_PERIPHERAL_DEBUG = 0x00u << IOPORT_PRV_PFS_PSEL_OFFSET;
constexpr uint32_t IOPORT_PERIPHERAL_SCI1_3_5_7_9 = 0x05u << IOPORT_PRV_PFS_PSEL_OFFSET;
constexpr uint32_t IOPORT_PERIPHERAL_SSI = 0x17u << IOPORT_PRV_PFS_PSEL_OFFSET;

typedef struct st_ioport_pin_cfg {
    uint32_t pin_cfg;
    bsp_io_port_pin_t pin;
} ioport_pin_cfg_t;

typedef struct st_ioport_cfg {
    uint16_t number_of_pins;
    ioport_pin_cfg_t const* p_pin_cfg_data;
} ioport_cfg_t;

// Control block of the port driver; zero-initialised, owned by the driver.
typedef struct st_ioport_instance_ctrl {
    uint32_t open;
    ioport_cfg_t const* p_cfg;
} ioport_instance_ctrl_t;

typedef void ioport_ctrl_t;

typedef struct st_ioport_api {
    fsp_err_t (*open)(ioport_ctrl_t* p_ctrl, ioport_cfg_t const* p_cfg);
} ioport_api_t;

typedef struct st_ioport_instance {
    ioport_ctrl_t* p_ctrl;
    ioport_cfg_t const* p_cfg;
    ioport_api_t const* p_api;
} ioport_instance_t;

fsp_err_t R_IOPORT_Open(ioport_ctrl_t* p_ctrl, ioport_cfg_t const* p_cfg);

extern const ioport_api_t g_ioport_on_ioport;
