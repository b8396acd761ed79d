// The I/O port registers, reached directly by the firmware: port n's block lies at
// 0x40080000 + 0x20 * n with the 16-bit registers PODR (+0, output level), PDR (+2, 1 =
// output), EIDR (+4) and PIDR (+6, input level).
//
// Contexts: any. On the simulated board every access is a touch of the hardware model (it
// may let time pass and run due interrupts); on the chip it is a plain volatile access.
#pragma once

#include "platform/common.h"

constexpr uint32_t R_PORT0_BASE = 0x40080000u;
constexpr uint32_t R_PORT_STRIDE = 0x20u;
constexpr int R_PORT_COUNT = 15;

#if defined(KORVA_PLATFORM_SIM)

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

#else
typedef volatile uint16_t port_reg16_t;
#endif

typedef struct st_port_regs {
    port_reg16_t PODR;
    port_reg16_t PDR;
    port_reg16_t EIDR;
    port_reg16_t PIDR;
    port_reg16_t reserved[12];
} R_PORT0_Type;
static_assert(sizeof(R_PORT0_Type) == R_PORT_STRIDE);

#if defined(KORVA_PLATFORM_SIM)
// The board model's register blocks, one per port, standing at the chip's addresses.
extern R_PORT0_Type g_sim_port_regs[R_PORT_COUNT];
#define R_PORT_BLOCK(n) (&g_sim_port_regs[n])
#elif defined(KORVA_PLATFORM_AN505)
// The emulated board keeps the port registers as a block in RAM (see board_emu/).
extern R_PORT0_Type g_emu_port_regs[R_PORT_COUNT];
#define R_PORT_BLOCK(n) (&g_emu_port_regs[n])
#else
#define R_PORT_BLOCK(n) (reinterpret_cast<R_PORT0_Type*>(R_PORT0_BASE + R_PORT_STRIDE * (n)))
#endif

#define R_PORT0 R_PORT_BLOCK(0)
#define R_PORT1 R_PORT_BLOCK(1)
#define R_PORT11 R_PORT_BLOCK(11)
