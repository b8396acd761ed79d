// The I/O port registers, reached directly by the firmware: port n's block lies at
// 0x40080000 + 0x20 * n with the 16-bit registers PODR (+0, output level), PDR (+2, 1 =
// output), EIDR (+4) and PIDR (+6, input level).
//
// Contexts: any. On the simulated board every access is a touch of the hardware model (it
// may let time pass and run due interrupts); on the chip it is a plain volatile access. The
// board's include folder supplies board_ports.h: the register type `port_reg16_t`, the
// register blocks (platform/port_block.h) and where they are, `R_PORT_BLOCK(n)`.
#pragma once

#include "platform/common.h"

constexpr uint32_t R_PORT0_BASE = 0x40080000u;
constexpr uint32_t R_PORT_STRIDE = 0x20u;
constexpr int R_PORT_COUNT = 15;

#include "board_ports.h"

#define R_PORT0 R_PORT_BLOCK(0)
#define R_PORT1 R_PORT_BLOCK(1)
#define R_PORT11 R_PORT_BLOCK(11)
