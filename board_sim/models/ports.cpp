// The I/O ports model: the 16-bit registers of every port at the chip's addresses,
// the pin table the port driver applies, the pins the events log watches (the audio board's
// control line and the LED) and SW1, whose levels it also gives the pin trace.
//
// Contexts: the register accesses and the port driver from the firmware's execution context;
// the rest from host code of the board (models.h, pins.h) and from scheduled events.
#include <algorithm>
#include <array>
#include <string>

#include "board_sim/models/models.h"
#include "board_sim/runner/runner.h"
#include "driver_steps.h"
#include "pin_trace.h"
#include "pins.h"

R_PORT0_Type g_sim_port_regs[R_PORT_COUNT];

namespace board_sim {
namespace models {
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
    Pin pin;
    int level;  // -1 while the pin is not an output
};

struct Ports {
    std::array<Port, R_PORT_COUNT> ports;
    std::array<WatchedPin, 2> watched{
        {{11, 1, "ctrl", Pin::ctrl, -1}, {1, 6, "led", Pin::led, -1}}};
    std::array<std::uint32_t, R_PORT_COUNT * 16> pin_cfg{};
    int sw1_holds = 0;  // holds of SW1 covering the present time
};

Ports g_ports;

inline Ports& ports() {
    return g_ports;
}

constexpr int kSw1Port = 1;
constexpr int kSw1Bit = 7;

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
            trace_pin(runner::now(), w.pin, static_cast<Level>(level));
            if (level >= 0) {
                runner::log_event(w.name, std::to_string(level));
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

// A pin's place in the pin table, or -1 for a pin the board has not.
int pin_index(bsp_io_port_pin_t pin) {
    const int port = (pin >> 8) & 0xFF;
    const int bit = pin & 0xFF;
    return port >= R_PORT_COUNT || bit >= 16 ? -1 : port * 16 + bit;
}

void set_pin_function(bsp_io_port_pin_t pin, std::uint32_t cfg) {
    const int i = pin_index(pin);
    if (i >= 0) {
        ports().pin_cfg[static_cast<std::size_t>(i)] = cfg;
    }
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

}  // namespace

void ports_reset() {
    Ports& ps = ports();
    ps = Ports{};
    // SW1 pulls its pin high while it is not pressed.
    ps.ports[kSw1Port].external = static_cast<std::uint16_t>(1u << kSw1Bit);
    trace_pin(0, Pin::led, Level::off);
    trace_pin(0, Pin::ctrl, Level::off);
    trace_pin(0, Pin::sw1, Level::high);
}

bool pin_has_peripheral(bsp_io_port_pin_t pin, std::uint32_t psel) {
    constexpr std::uint32_t kPselMask = 0x1Fu << IOPORT_PRV_PFS_PSEL_OFFSET;
    const int i = pin_index(pin);
    const std::uint32_t cfg = i < 0 ? 0 : ports().pin_cfg[static_cast<std::size_t>(i)];
    return (cfg & IOPORT_CFG_PERIPHERAL_PIN) != 0 && (cfg & kPselMask) == psel;
}

// SW1 reads pressed while any hold covers the time: overlapping holds (scripted presses, the
// front panel's button) make one press. A release without a hold changes nothing.
void schedule_sw1(ns_t t, bool down) {
    runner::schedule_at(t, [down] {
        int& holds = ports().sw1_holds;
        const bool was_down = holds > 0;
        holds = down ? holds + 1 : std::max(0, holds - 1);
        if ((holds > 0) != was_down) {
            set_external_input(kSw1Port, kSw1Bit, was_down);
            trace_pin(runner::now(), Pin::sw1, level_of(was_down));
            runner::log_event("sw1", was_down ? "0" : "1");
        }
    });
}

void schedule_press(ns_t t, ns_t hold) {
    schedule_sw1(t, true);
    schedule_sw1(t + hold, false);
}

bool sw1_pressed() {
    return ports().sw1_holds > 0;
}

bool led_on() {
    const auto& w = ports().watched[1];
    return w.level == 1;
}

}  // namespace models
}  // namespace board_sim

using board_sim::models::ports;

uint16_t sim_port_read(const sim_reg16* reg) {
    int port = 0;
    int offset = 0;
    board_sim::models::locate(reg, port, offset);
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
            value = board_sim::models::input_levels(p);
            break;
        default:
            break;
    }
    // The SW1 poll is the main loop's one touch of the hardware in every pass.
    if (offset == 6 && port == board_sim::models::kSw1Port) {
        board_sim::runner::touch_pass();
    } else {
        board_sim::runner::touch_register();
    }
    return value;
}

void sim_port_write(const sim_reg16* reg, uint16_t value) {
    int port = 0;
    int offset = 0;
    board_sim::models::locate(reg, port, offset);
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
    board_sim::models::watch_outputs();
    board_sim::runner::touch_register();
}

fsp_err_t R_IOPORT_Open(ioport_ctrl_t* p_ctrl, ioport_cfg_t const* p_cfg) {
    const board_sim::runner::DriverCall call;
    auto* ctrl = static_cast<ioport_instance_ctrl_t*>(p_ctrl);
    if (ctrl == nullptr || p_cfg == nullptr) {
        return FSP_ERR_ASSERTION;
    }
    if (ctrl->open != 0) {
        return FSP_ERR_ALREADY_OPEN;
    }
    for (std::uint16_t i = 0; i < p_cfg->number_of_pins; i++) {
        const ioport_pin_cfg_t& pin = p_cfg->p_pin_cfg_data[i];
        board_sim::models::set_pin_function(pin.pin, pin.pin_cfg);
        if ((pin.pin_cfg & (IOPORT_CFG_PERIPHERAL_PIN | IOPORT_CFG_ANALOG_ENABLE)) == 0) {
            board_sim::models::set_pin_register_bits(
                (pin.pin >> 8) & 0xFF, pin.pin & 0xFF,
                (pin.pin_cfg & IOPORT_CFG_PORT_DIRECTION_OUTPUT) != 0,
                (pin.pin_cfg & IOPORT_CFG_PORT_OUTPUT_HIGH) != 0);
        }
    }
    board_sim::models::mark_open(ctrl, p_cfg);
    board_sim::runner::log_event("ioport", std::to_string(p_cfg->number_of_pins) + " pins");
    return FSP_SUCCESS;
}

static fsp_err_t ioport_open_entry(ioport_ctrl_t* p_ctrl, ioport_cfg_t const* p_cfg) {
    return R_IOPORT_Open(p_ctrl, p_cfg);
}

const ioport_api_t g_ioport_on_ioport = {.open = ioport_open_entry};
