// Configuration data of the board, read by its drivers: the driver instances of the console UART,
// the periodic timer, the codec stream and its transfer channels, and the analog converter, with
// their records.
//
// Contexts: constant records read by the drivers; control blocks belong to the drivers.
#pragma once

#include "common_data.h"
#include "platform_api.h"

// Console UART, SCI channel 9.
extern sci_uart_instance_ctrl_t g_uart9_ctrl;
extern const uart_cfg_t g_uart9_cfg;
extern const sci_uart_extended_cfg_t g_uart9_cfg_extend;
extern baud_setting_t g_uart9_baud_setting;

// Periodic timer, AGT channel 0.
extern agt_instance_ctrl_t g_agt0_ctrl;
extern const timer_cfg_t g_agt0_cfg;
extern const agt_extended_cfg_t g_agt0_extend;

// Codec stream, SSI channel 0, with its transmit and receive transfer channels.
extern dtc_instance_ctrl_t g_transfer0_ctrl;
extern transfer_info_t g_transfer0_info;
extern const dtc_extended_cfg_t g_transfer0_cfg_extend;
extern const transfer_cfg_t g_transfer0_cfg;
extern const transfer_instance_t g_transfer0;
extern dtc_instance_ctrl_t g_transfer1_ctrl;
extern transfer_info_t g_transfer1_info;
extern const dtc_extended_cfg_t g_transfer1_cfg_extend;
extern const transfer_cfg_t g_transfer1_cfg;
extern const transfer_instance_t g_transfer1;
extern ssi_instance_ctrl_t g_i2s0_ctrl;
extern const i2s_cfg_t g_i2s0_cfg;
extern const ssi_extended_cfg_t g_i2s0_cfg_extend;

// Analog converter unit 0: configured, never opened.
extern adc_instance_ctrl_t g_adc0_ctrl;

// The program's callbacks named in these records.
void sci9_callback(uart_callback_args_t* p_args);
void agt0_callback(timer_callback_args_t* p_args);
void i2s_callback(i2s_callback_args_t* p_args);
