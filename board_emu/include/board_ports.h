// The emulated board's I/O port registers: plain volatile registers in a block of RAM that the
// board's models watch (see ports.cpp).
//
// Contexts: as platform/port_regs.h, which includes this header.
#pragma once

typedef volatile uint16_t port_reg16_t;

#include "platform/port_block.h"

extern R_PORT0_Type g_emu_port_regs[R_PORT_COUNT];
#define R_PORT_BLOCK(n) (&g_emu_port_regs[n])
