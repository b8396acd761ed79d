// The RA6M5's I/O port registers: volatile registers at the chip's addresses.
//
// Contexts: as platform/port_regs.h, which includes this header.
#pragma once

typedef volatile uint16_t port_reg16_t;

#include "platform/port_block.h"

#define R_PORT_BLOCK(n) (reinterpret_cast<R_PORT0_Type*>(R_PORT0_BASE + R_PORT_STRIDE * (n)))
