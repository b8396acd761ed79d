// The simulated board's I/O port registers: every access goes to the board model, and the
// register blocks are the model's, standing at the chip's addresses.
//
// Contexts: as platform/port_regs.h, which includes this header.
#pragma once

class sim_reg16;
uint16_t sim_port_read(const sim_reg16* reg);
void sim_port_write(const sim_reg16* reg, uint16_t value);

// A 16-bit port register of the simulated board: reads and writes go to the board model.
class sim_reg16 {
  public:
    operator uint16_t() const { return sim_port_read(this); }
    sim_reg16& operator=(uint16_t value) {
        sim_port_write(this, value);
        return *this;
    }
    sim_reg16& operator|=(uint16_t bits) { return *this = uint16_t(uint16_t(*this) | bits); }
    sim_reg16& operator&=(uint16_t bits) { return *this = uint16_t(uint16_t(*this) & bits); }
    sim_reg16(const sim_reg16&) = delete;
    sim_reg16& operator=(const sim_reg16&) = delete;
    sim_reg16() = default;

  private:
    [[maybe_unused]] uint16_t placeholder_ = 0;  // keeps the register's size and place
};
typedef sim_reg16 port_reg16_t;

#include "platform/port_block.h"

extern R_PORT0_Type g_sim_port_regs[R_PORT_COUNT];
#define R_PORT_BLOCK(n) (&g_sim_port_regs[n])
