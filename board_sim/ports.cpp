// I/O ports of the board model: the 16-bit registers of every port at the chip's addresses,
// the pin table the port driver applies, the pins the events log watches (the audio board's
// control line and the LED) and SW1.
#include <algorithm>
#include <array>
#include <string>

#include "board_internal.h"

R_PORT0_Type g_sim_port_regs[R_PORT_COUNT];

namespace simboard {
namespace detail {
namespace {

struct Port {
    std::uint16_t podr = 0;
    std::uint16_t pdr = 0;
    std::uint16_t eidr = 0;
    std::uint16_t external = 0;  // levels driven onto the pins from outside
};

struct WatchedPin {
    int port;
    int bit;
    const char* name;
    int level;  // -1 while the pin is not an output
};

struct Ports {
    std::array<Port, R_PORT_COUNT> ports;
    std::array<WatchedPin, 2> watched{{{11, 1, "ctrl", -1}, {1, 6, "led", -1}}};
    std::array<std::uint32_t, R_PORT_COUNT * 16> pin_cfg{};
    int sw1_holds = 0;  // holds of SW1 covering the present time
};

Ports g_ports;

inline Ports& ports() {
    return g_ports;
}

constexpr int SW1_PORT = 1;
constexpr int SW1_BIT = 7;

std::uint16_t input_levels(const Port& p) {
    return static_cast<std::uint16_t>((p.pdr & p.podr) | (~p.pdr & p.external));
}

void watch_outputs() {
    Ports& ps = ports();
    for (WatchedPin& w : ps.watched) {
        const Port& p = ps.ports[w.port];
        int level = (p.pdr >> w.bit) & 1 ? (p.podr >> w.bit) & 1 : -1;
        if (level != w.level) {
            w.level = level;
            if (level >= 0) {
                log_event(w.name, std::to_string(level));
            }
        }
    }
}

// Which port and register a register object of the firmware's view stands for.
void locate(const sim_reg16* reg, int& port, int& offset) {
    auto byte = reinterpret_cast<const std::uint8_t*>(reg) -
                reinterpret_cast<const std::uint8_t*>(&g_sim_port_regs[0]);
    port = static_cast<int>(byte / R_PORT_STRIDE);
    offset = static_cast<int>(byte % R_PORT_STRIDE);
}

}  // namespace

void ports_reset() {
    Ports& ps = ports();
    ps = Ports{};
    // SW1 pulls its pin high while it is not pressed.
    ps.ports[SW1_PORT].external = static_cast<std::uint16_t>(1u << SW1_BIT);
}

std::uint32_t pin_function(bsp_io_port_pin_t pin) {
    int port = (pin >> 8) & 0xFF;
    int bit = pin & 0xFF;
    if (port >= R_PORT_COUNT || bit >= 16) {
        return 0;
    }
    return ports().pin_cfg[static_cast<std::size_t>(port * 16 + bit)];
}

bool pin_has_peripheral(bsp_io_port_pin_t pin, std::uint32_t psel) {
    constexpr std::uint32_t PSEL_MASK = 0x1Fu << IOPORT_PRV_PFS_PSEL_OFFSET;
    const std::uint32_t cfg = pin_function(pin);
    return (cfg & IOPORT_CFG_PERIPHERAL_PIN) != 0 && (cfg & PSEL_MASK) == psel;
}

void set_pin_function(bsp_io_port_pin_t pin, std::uint32_t cfg) {
    int port = (pin >> 8) & 0xFF;
    int bit = pin & 0xFF;
    if (port >= R_PORT_COUNT || bit >= 16) {
        return;
    }
    ports().pin_cfg[static_cast<std::size_t>(port * 16 + bit)] = cfg;
}

void set_external_input(int port, int bit, bool level) {
    Port& p = ports().ports[static_cast<std::size_t>(port)];
    p.external =
        static_cast<std::uint16_t>(level ? p.external | (1u << bit) : p.external & ~(1u << bit));
}

void set_pin_register_bits(int port, int bit, bool output, bool high) {
    Port& p = ports().ports[static_cast<std::size_t>(port)];
    auto mask = static_cast<std::uint16_t>(1u << bit);
    p.pdr = static_cast<std::uint16_t>(output ? p.pdr | mask : p.pdr & ~mask);
    p.podr = static_cast<std::uint16_t>(high ? p.podr | mask : p.podr & ~mask);
    watch_outputs();
}

}  // namespace detail

// SW1 reads pressed while any hold covers the time: overlapping holds (scripted presses, the
// front panel's button) make one press. A release without a hold changes nothing.
void schedule_sw1(ns_t t, bool down) {
    detail::schedule_at(t, [down] {
        int& holds = detail::ports().sw1_holds;
        const bool was_down = holds > 0;
        holds = down ? holds + 1 : std::max(0, holds - 1);
        if ((holds > 0) != was_down) {
            detail::set_external_input(detail::SW1_PORT, detail::SW1_BIT, was_down);
            detail::log_event("sw1", was_down ? "0" : "1");
        }
    });
}

void schedule_press(ns_t t, ns_t hold) {
    schedule_sw1(t, true);
    schedule_sw1(t + hold, false);
}

bool sw1_pressed() {
    return detail::ports().sw1_holds > 0;
}

bool led_on() {
    const auto& w = detail::ports().watched[1];
    return w.level == 1;
}

}  // namespace simboard

using simboard::detail::ports;

uint16_t sim_port_read(const sim_reg16* reg) {
    int port = 0;
    int offset = 0;
    simboard::detail::locate(reg, port, offset);
    const auto& p = ports().ports[static_cast<std::size_t>(port)];
    std::uint16_t value = 0;
    switch (offset) {
        case 0:
            value = p.podr;
            break;
        case 2:
            value = p.pdr;
            break;
        case 4:
            value = p.eidr;
            break;
        case 6:
            value = simboard::detail::input_levels(p);
            break;
        default:
            break;
    }
    // The SW1 poll is the main loop's one touch of the hardware in every pass.
    if (offset == 6 && port == simboard::detail::SW1_PORT) {
        simboard::detail::touch_pass();
    } else {
        simboard::detail::touch_register();
    }
    return value;
}

void sim_port_write(const sim_reg16* reg, uint16_t value) {
    int port = 0;
    int offset = 0;
    simboard::detail::locate(reg, port, offset);
    auto& p = ports().ports[static_cast<std::size_t>(port)];
    switch (offset) {
        case 0:
            p.podr = value;
            break;
        case 2:
            p.pdr = value;
            break;
        case 4:
            p.eidr = value;
            break;
        default:
            break;  // input data and reserved registers ignore writes
    }
    simboard::detail::watch_outputs();
    simboard::detail::touch_register();
}

fsp_err_t R_IOPORT_Open(ioport_ctrl_t* p_ctrl, ioport_cfg_t const* p_cfg) {
    const simboard::detail::DriverCall call;
    auto* ctrl = static_cast<ioport_instance_ctrl_t*>(p_ctrl);
    if (ctrl == nullptr || p_cfg == nullptr) {
        return FSP_ERR_ASSERTION;
    }
    if (ctrl->open != 0) {
        return FSP_ERR_ALREADY_OPEN;
    }
    for (std::uint16_t i = 0; i < p_cfg->number_of_pins; i++) {
        const ioport_pin_cfg_t& pin = p_cfg->p_pin_cfg_data[i];
        simboard::detail::set_pin_function(pin.pin, pin.pin_cfg);
        if ((pin.pin_cfg & (IOPORT_CFG_PERIPHERAL_PIN | IOPORT_CFG_ANALOG_ENABLE)) == 0) {
            simboard::detail::set_pin_register_bits(
                (pin.pin >> 8) & 0xFF, pin.pin & 0xFF,
                (pin.pin_cfg & IOPORT_CFG_PORT_DIRECTION_OUTPUT) != 0,
                (pin.pin_cfg & IOPORT_CFG_PORT_OUTPUT_HIGH) != 0);
        }
    }
    ctrl->open = 1;
    ctrl->p_cfg = p_cfg;
    simboard::detail::log_event("ioport", std::to_string(p_cfg->number_of_pins) + " pins");
    return FSP_SUCCESS;
}

static fsp_err_t ioport_open_entry(ioport_ctrl_t* p_ctrl, ioport_cfg_t const* p_cfg) {
    return R_IOPORT_Open(p_ctrl, p_cfg);
}

const ioport_api_t g_ioport_on_ioport = {.open = ioport_open_entry};
