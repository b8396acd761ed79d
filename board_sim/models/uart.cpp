// The model of the console UART: an SCI channel in asynchronous mode, 8N1, with the bit
// rate its driver derives from the baud-rate setting and PCLKA; the terminal at the other end
// of the line sends scripted bytes. The channel reaches the line only through the pins the
// pin table gave it: P109 carries its transmit data, P110 its receive data.
//
// Contexts: the driver operations and interrupt handlers from the firmware's execution context;
// the rest from host code of the board (models.h) and from the model's scheduled events.
#include <string>

#include "board_sim/models/models.h"
#include "board_sim/runner/runner.h"
#include "driver_steps.h"
#include "pins.h"
#include "sci_bit_timing.h"

namespace board_sim {
namespace models {
namespace {

struct Uart {
    sci_uart_instance_ctrl_t* ctrl = nullptr;
    uart_cfg_t const* cfg = nullptr;
    ns_t byte_ns = 0;  // one character on the line: start bit, 8 data bits, stop bit
    // Transmitter: the byte in the shift register, and the two events it will raise.
    bool tx_busy = false;
    bool tx_data_empty_pending = false;
    bool tx_end_pending = false;
    // Receiver: the armed read, and the received byte waiting for its interrupt.
    std::uint8_t* rx_dest = nullptr;
    std::uint32_t rx_remaining = 0;
    bool rx_pending = false;
    bool rx_complete = false;
    std::uint8_t rx_byte = 0;
    bool overrun = false;
    // The terminal's side of the line.
    ns_t line_free_at = 0;
};

Uart& uart() {
    static Uart u;
    return u;
}

// The simulator's end of the console line, kept across resets.
ConsoleSink& console_sink() {
    static ConsoleSink sink;
    return sink;
}

bool tx_pin_connected() {
    return pin_has_peripheral(BSP_IO_PORT_01_PIN_09, IOPORT_PERIPHERAL_SCI1_3_5_7_9);
}

bool rx_pin_connected() {
    return pin_has_peripheral(BSP_IO_PORT_01_PIN_10, IOPORT_PERIPHERAL_SCI1_3_5_7_9);
}

void callback(uart_event_t event, std::uint32_t data) {
    Uart& u = uart();
    if (u.cfg == nullptr || u.cfg->p_callback == nullptr) {
        return;
    }
    uart_callback_args_t args{};
    args.channel = u.cfg->channel;
    args.event = event;
    args.data = data;
    args.p_context = u.cfg->p_context;
    u.cfg->p_callback(&args);
}

// A character has arrived at the receiver.
void receive(std::uint8_t byte) {
    Uart& u = uart();
    if (u.ctrl == nullptr || !rx_pin_connected()) {
        return;  // receiver off, or its pin not on the line: the byte is lost
    }
    if (u.rx_pending) {
        u.overrun = true;  // the previous byte was not taken in time
        runner::raise_event(ELC_EVENT_SCI9_ERI);
        return;
    }
    u.rx_pending = true;
    u.rx_byte = byte;
    runner::raise_event(ELC_EVENT_SCI9_RXI);
}

}  // namespace

void uart_reset() {
    uart() = Uart{};
}

void set_console_sink(ConsoleSink sink) {
    console_sink() = std::move(sink);
}

void schedule_console_input(ns_t t, std::string bytes) {
    Uart& u = uart();
    // The terminal sends back to back at its own rate, after whatever it is still sending.
    const ns_t rate = runner::options().terminal_bit_rate;
    ns_t start = std::max(t, u.line_free_at);
    for (std::size_t i = 0; i < bytes.size(); i++) {
        ns_t done = start + static_cast<ns_t>((i + 1) * 10 * kNsPerS / rate);
        std::uint8_t byte = static_cast<std::uint8_t>(bytes[i]);
        runner::schedule_at(done, [byte] { receive(byte); });
    }
    u.line_free_at = start + static_cast<ns_t>(bytes.size() * 10 * kNsPerS / rate);
}

}  // namespace models
}  // namespace board_sim

namespace runner = board_sim::runner;

using board_sim::models::uart;

fsp_err_t R_SCI_UART_Open(uart_ctrl_t* p_ctrl, uart_cfg_t const* p_cfg) {
    using namespace board_sim::models;
    auto* ctrl = static_cast<sci_uart_instance_ctrl_t*>(p_ctrl);
    const runner::DriverCall call;
    if (const fsp_err_t err = driver_check_open(ctrl, p_cfg); err != FSP_SUCCESS) {
        return err;
    }
    const auto* ext = static_cast<const sci_uart_extended_cfg_t*>(p_cfg->p_extend);
    if (ext->p_baud_setting == nullptr || p_cfg->channel != 9) {
        return FSP_ERR_INVALID_ARGUMENT;  // the board's console is channel 9
    }
    Uart& u = uart();
    u.ctrl = ctrl;
    u.cfg = p_cfg;
    // ns per character = 10 bits x clocks per bit / PCLKA.
    u.byte_ns = 10 * sci_doubled_bit_clocks(*ext->p_baud_setting) * board_sim::kNsPerS / 2 /
                runner::clocks().pclka_hz;
    mark_open(ctrl, p_cfg);
    runner::irq_enable(p_cfg->rxi_irq, p_cfg->rxi_ipl, ctrl);
    runner::irq_enable(p_cfg->txi_irq, p_cfg->txi_ipl, ctrl);
    runner::irq_enable(p_cfg->tei_irq, p_cfg->tei_ipl, ctrl);
    runner::irq_enable(p_cfg->eri_irq, p_cfg->eri_ipl, ctrl);
    runner::log_event(
        "uart", std::to_string((10 * board_sim::kNsPerS + u.byte_ns / 2) / u.byte_ns) + " bit/s");
    return FSP_SUCCESS;
}

fsp_err_t R_SCI_UART_Read(uart_ctrl_t* p_ctrl, uint8_t* p_dest, uint32_t bytes) {
    using namespace board_sim::models;
    const runner::DriverCall call;
    Uart& u = uart();
    if (const fsp_err_t err = driver_check_uart_transfer(p_ctrl, u.ctrl, p_dest, bytes, UINT32_MAX,
                                                         u.rx_remaining != 0);
        err != FSP_SUCCESS) {
        return err;
    }
    u.rx_dest = p_dest;
    u.rx_remaining = bytes;
    return FSP_SUCCESS;
}

fsp_err_t R_SCI_UART_Write(uart_ctrl_t* p_ctrl, uint8_t const* p_src, uint32_t bytes) {
    using namespace board_sim::models;
    const runner::DriverCall call;
    Uart& u = uart();
    // The model sends one byte at a time, as the console writes them.
    if (const fsp_err_t err =
            driver_check_uart_transfer(p_ctrl, u.ctrl, p_src, bytes, 1, u.tx_busy);
        err != FSP_SUCCESS) {
        return err;
    }
    // The byte goes to the data register and at once on to the idle shift register: the data
    // register is free again right away, and the byte has left the line one character later.
    std::uint8_t byte = *p_src;
    u.tx_busy = true;
    if (tx_pin_connected()) {
        if (console_sink()) {
            console_sink()(byte);
        }
    }
    u.tx_data_empty_pending = true;
    runner::raise_event(ELC_EVENT_SCI9_TXI);
    runner::schedule_at(runner::now() + u.byte_ns, [] {
        uart().tx_end_pending = true;
        runner::raise_event(ELC_EVENT_SCI9_TEI);
    });
    return FSP_SUCCESS;
}

void sci_uart_rxi_isr(void) {
    using namespace board_sim::models;
    Uart& u = uart();
    if (!take_request(u.ctrl, u.rx_pending)) {
        return;
    }
    std::uint8_t byte = u.rx_byte;
    if (u.rx_remaining > 0) {
        *u.rx_dest++ = byte;
        if (--u.rx_remaining == 0) {
            callback(UART_EVENT_RX_COMPLETE, byte);
        }
    } else {
        callback(UART_EVENT_RX_CHAR, byte);
    }
}

void sci_uart_txi_isr(void) {
    using namespace board_sim::models;
    Uart& u = uart();
    if (!take_request(u.ctrl, u.tx_data_empty_pending)) {
        return;
    }
    callback(UART_EVENT_TX_DATA_EMPTY, 0);
}

void sci_uart_tei_isr(void) {
    using namespace board_sim::models;
    Uart& u = uart();
    if (!take_request(u.ctrl, u.tx_end_pending)) {
        return;
    }
    u.tx_busy = false;
    callback(UART_EVENT_TX_COMPLETE, 0);
}

void sci_uart_eri_isr(void) {
    using namespace board_sim::models;
    Uart& u = uart();
    if (!take_request(u.ctrl, u.overrun)) {
        return;
    }
    callback(UART_EVENT_ERR_OVERFLOW, 0);
}
