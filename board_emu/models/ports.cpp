// The I/O ports of the emulated board: a block of RAM stands for the port registers. The LED
// (port 1 pin 6) is watched by the codec clock; SW1 (port 1 pin 7) is driven from the key
// script.
#include "emu.h"
#include "korva_board.h"

R_PORT0_Type g_emu_port_regs[R_PORT_COUNT] __attribute__((section(".emu_bss")));

namespace {

fsp_err_t ioport_open(ioport_ctrl_t* p_ctrl, ioport_cfg_t const* p_cfg) {
    return R_IOPORT_Open(p_ctrl, p_cfg);
}

}  // namespace

const ioport_api_t g_ioport_on_ioport = {.open = ioport_open};

fsp_err_t R_IOPORT_Open(ioport_ctrl_t* p_ctrl, ioport_cfg_t const* p_cfg) {
    auto* ctrl = static_cast<ioport_instance_ctrl_t*>(p_ctrl);
    if (ctrl == nullptr || p_cfg == nullptr) {
        return FSP_ERR_ASSERTION;
    }
    if (ctrl->open != 0) {
        return FSP_ERR_ALREADY_OPEN;
    }
    // Pins with a port function get their direction and level; peripheral and analog pins
    // belong to their peripheral.
    for (uint16_t i = 0; i < p_cfg->number_of_pins; i++) {
        const ioport_pin_cfg_t& pin = p_cfg->p_pin_cfg_data[i];
        uint32_t port = static_cast<uint32_t>(pin.pin) >> 8;
        uint16_t bit = static_cast<uint16_t>(1u << (static_cast<uint32_t>(pin.pin) & 0xFu));
        if (port >= static_cast<uint32_t>(R_PORT_COUNT) ||
            (pin.pin_cfg & (IOPORT_CFG_PERIPHERAL_PIN | IOPORT_CFG_ANALOG_ENABLE)) != 0) {
            continue;
        }
        R_PORT0_Type& regs = g_emu_port_regs[port];
        if ((pin.pin_cfg & IOPORT_CFG_PORT_OUTPUT_HIGH) != 0) {
            regs.PODR = static_cast<uint16_t>(regs.PODR | bit);
        }
        if ((pin.pin_cfg & IOPORT_CFG_PORT_DIRECTION_OUTPUT) != 0) {
            regs.PDR = static_cast<uint16_t>(regs.PDR | bit);
        }
    }
    ctrl->open = 1;
    ctrl->p_cfg = p_cfg;
    return FSP_SUCCESS;
}

void emu_sw1_set(bool pressed) {
    R_PORT0_Type& port1 = g_emu_port_regs[1];
    port1.PIDR = static_cast<uint16_t>(pressed ? (port1.PIDR & ~KORVA_SW1_BIT)
                                               : (port1.PIDR | KORVA_SW1_BIT));
}
