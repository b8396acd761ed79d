// Common types of the driver interface: result codes, interrupt slots, peripheral events,
// pin names, the start-up hook and the idle instruction.
//
// Contexts: everything here is types and constants, usable anywhere. `__NOP` is the idle
// instruction of a halt loop (main loop). `BSP_SRAM_ADDRESS` maps a chip SRAM address to a
// pointer on the board the firmware is built for. Those two come from the board: each board's
// include folder (board_sim/include, board_emu/include, board_ra6m5/include) supplies
// board_sram.h, and the build puts exactly one of them on the firmware's include path.
#pragma once

#include <cstddef>
#include <cstdint>

// Result of every driver operation.
typedef enum e_fsp_err {
    FSP_SUCCESS = 0,
    FSP_ERR_ASSERTION = 1,
    FSP_ERR_INVALID_POINTER = 2,
    FSP_ERR_INVALID_ARGUMENT = 3,
    FSP_ERR_IN_USE = 4,
    FSP_ERR_NOT_OPEN = 5,
    FSP_ERR_ALREADY_OPEN = 6,
    FSP_ERR_UNDERFLOW = 7,
    FSP_ERR_OVERFLOW = 8,
    FSP_ERR_HW_LOCKED = 9,
    FSP_ERR_IRQ_BSP_DISABLED = 10,
} fsp_err_t;

// An interrupt slot of the interrupt controller, 0 .. 95; negative means none.
typedef int32_t IRQn_Type;
constexpr IRQn_Type FSP_INVALID_VECTOR = -1;
constexpr int BSP_ICU_VECTOR_MAX_ENTRIES = 96;

// Peripheral events that can be linked to an interrupt slot (the numbers are the chip's).
typedef enum e_elc_event {
    ELC_EVENT_NONE = 0,
    ELC_EVENT_AGT0_INT = 64,
    ELC_EVENT_SSI0_TXI = 138,
    ELC_EVENT_SSI0_RXI = 139,
    ELC_EVENT_SSI0_INT = 141,
    ELC_EVENT_ADC0_SCAN_END = 352,
    ELC_EVENT_SCI9_RXI = 438,
    ELC_EVENT_SCI9_TXI = 439,
    ELC_EVENT_SCI9_TEI = 440,
    ELC_EVENT_SCI9_ERI = 441,
} elc_event_t;

// Start-up hook events, in the order the start-up code raises them.
typedef enum e_bsp_warm_start_event {
    BSP_WARM_START_RESET = 0,
    BSP_WARM_START_POST_CLOCK = 1,
    BSP_WARM_START_POST_C = 2,
} bsp_warm_start_event_t;

// The program's start-up hook, called by the start-up code three times.
void R_BSP_WarmStart(bsp_warm_start_event_t event);

// A pin: port number in the high byte, pin number in the low byte.
typedef enum e_bsp_io_port_pin {
    BSP_IO_PORT_00_PIN_00 = 0x0000,
    BSP_IO_PORT_00_PIN_01 = 0x0001,
    BSP_IO_PORT_00_PIN_02 = 0x0002,
    BSP_IO_PORT_01_PIN_06 = 0x0106,
    BSP_IO_PORT_01_PIN_07 = 0x0107,
    BSP_IO_PORT_01_PIN_08 = 0x0108,
    BSP_IO_PORT_01_PIN_09 = 0x0109,
    BSP_IO_PORT_01_PIN_10 = 0x010A,
    BSP_IO_PORT_03_PIN_00 = 0x0300,
    BSP_IO_PORT_04_PIN_00 = 0x0400,
    BSP_IO_PORT_04_PIN_03 = 0x0403,
    BSP_IO_PORT_04_PIN_04 = 0x0404,
    BSP_IO_PORT_04_PIN_05 = 0x0405,
    BSP_IO_PORT_04_PIN_06 = 0x0406,
    BSP_IO_PORT_11_PIN_01 = 0x0B01,
    BSP_IO_PIN_NONE = 0xFFFF,
} bsp_io_port_pin_t;

// The chip's SRAM: 512 KiB from this address.
constexpr uint32_t BSP_SRAM_START = 0x20000000u;
constexpr uint32_t BSP_SRAM_SIZE = 0x80000u;

// The board's SRAM address mapping and idle instruction.
#include "board_sram.h"
