// Configuration data of the board, read by its drivers: the I/O port instance and the pin table it
// applies.
//
// Contexts: constant records read by the port driver at start-up.
#pragma once

#include "platform_api.h"

constexpr uint16_t BSP_PIN_COUNT = 12;

extern ioport_instance_ctrl_t g_ioport_ctrl;
extern const ioport_pin_cfg_t g_bsp_pin_cfg_data[BSP_PIN_COUNT];
extern const ioport_cfg_t g_bsp_pin_cfg;
extern const ioport_instance_t g_ioport;
