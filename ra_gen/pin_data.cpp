// Configuration data of the board, read by its drivers: the pin table, applied in this order at
// start-up. Pins outside it keep their reset state (the LED, SW1 and the audio board's control line
// among them).
#include "common_data.h"

const ioport_pin_cfg_t g_bsp_pin_cfg_data[BSP_PIN_COUNT] = {
    {.pin_cfg = IOPORT_CFG_ANALOG_ENABLE, .pin = BSP_IO_PORT_00_PIN_00},
    {.pin_cfg = IOPORT_CFG_ANALOG_ENABLE, .pin = BSP_IO_PORT_00_PIN_01},
    {.pin_cfg = IOPORT_CFG_ANALOG_ENABLE, .pin = BSP_IO_PORT_00_PIN_02},
    {.pin_cfg = IOPORT_CFG_PERIPHERAL_PIN | IOPORT_PERIPHERAL_DEBUG, .pin = BSP_IO_PORT_01_PIN_08},
    {.pin_cfg = IOPORT_CFG_PERIPHERAL_PIN | IOPORT_PERIPHERAL_SCI1_3_5_7_9,
     .pin = BSP_IO_PORT_01_PIN_09},
    {.pin_cfg = IOPORT_CFG_PERIPHERAL_PIN | IOPORT_PERIPHERAL_SCI1_3_5_7_9,
     .pin = BSP_IO_PORT_01_PIN_10},
    {.pin_cfg = IOPORT_CFG_PERIPHERAL_PIN | IOPORT_PERIPHERAL_DEBUG, .pin = BSP_IO_PORT_03_PIN_00},
    {.pin_cfg = IOPORT_CFG_PERIPHERAL_PIN | IOPORT_PERIPHERAL_SSI, .pin = BSP_IO_PORT_04_PIN_00},
    {.pin_cfg = IOPORT_CFG_PERIPHERAL_PIN | IOPORT_PERIPHERAL_SSI, .pin = BSP_IO_PORT_04_PIN_03},
    {.pin_cfg = IOPORT_CFG_PERIPHERAL_PIN | IOPORT_PERIPHERAL_SSI, .pin = BSP_IO_PORT_04_PIN_04},
    {.pin_cfg = IOPORT_CFG_PERIPHERAL_PIN | IOPORT_PERIPHERAL_SSI, .pin = BSP_IO_PORT_04_PIN_05},
    {.pin_cfg = IOPORT_CFG_PERIPHERAL_PIN | IOPORT_PERIPHERAL_SSI, .pin = BSP_IO_PORT_04_PIN_06},
};

const ioport_cfg_t g_bsp_pin_cfg = {
    .number_of_pins = BSP_PIN_COUNT,
    .p_pin_cfg_data = g_bsp_pin_cfg_data,
};
