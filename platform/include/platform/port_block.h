// The register block of one I/O port, 0x20 bytes: PODR, PDR, EIDR, PIDR and reserved words.
// Included by each board's board_ports.h once it has defined `port_reg16_t`, the type of one
// 16-bit register on that board.
//
// Contexts: a type, usable anywhere.
#pragma once

typedef struct st_port_regs {
    port_reg16_t PODR;
    port_reg16_t PDR;
    port_reg16_t EIDR;
    port_reg16_t PIDR;
    port_reg16_t reserved[12];
} R_PORT0_Type;
static_assert(sizeof(R_PORT0_Type) == R_PORT_STRIDE);
