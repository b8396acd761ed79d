// The model of the console UART: an SCI channel in asynchronous mode, 8N1, with the bit
// rate its driver derives from the baud-rate setting and PCLKA; the terminal at the other end
// of the line sends the texts it is given, scripted or typed at run time, through one queue for
// the whole run: in the order of their times (the same time: in the order given), each back to
// back at its rate once the one before has gone out. The terminal is not part of the board: the
// board's power-up leaves its queue as it is. The channel reaches the line only through the
// pins the pin table gave it: P109 carries its transmit data, P110 its receive data. Both lines
// idle high and are given to the pin trace bit by bit (a sent byte as it starts, a received one
// as it has arrived).
//
// Contexts: the driver operations and interrupt handlers from the firmware's execution context;
// the rest from host code of the board (models.h) and from the model's scheduled events.
#include <memory>
#include <string>
#include <vector>

#include "board_sim/models/models.h"
#include "board_sim/runner/runner.h"
#include "driver_callbacks.h"
#include "driver_steps.h"
#include "pin_trace.h"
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

// The terminal's queue. A text's bytes are scheduled as soon as it is given, at the times the
// queue gives them; a text given later with an earlier time goes before the texts not yet
// begun, and those it then pushes back have their bytes scheduled again (the earlier events
// find their text withdrawn and do nothing).
struct Text {
    ns_t at = 0;     // from when it may go
    ns_t start = 0;  // when its first bit goes on the line
    std::string bytes;
    std::shared_ptr<bool> scheduled;  // its bytes' events are the ones in force
    ns_t end() const;
};

struct Terminal {
    std::vector<Text> waiting;  // texts not yet begun, in the order they go
    ns_t free_at = 0;           // when the texts begun have all gone out
};

Terminal& terminal() {
    static Terminal t;
    return t;
}

// One character: start bit, 8 data bits, stop bit at the terminal's rate; byte i of a text
// arrives at start + (i + 1) character times, each time rounded down on its own.
ns_t byte_done(ns_t start, std::size_t i) {
    return start + static_cast<ns_t>((i + 1) * 10 * kNsPerS / runner::options().terminal_bit_rate);
}

ns_t Text::end() const {
    return bytes.empty() ? start : byte_done(start, bytes.size() - 1);
}

void receive(std::uint8_t byte);

void schedule_bytes(Text& text) {
    if (text.scheduled) {
        *text.scheduled = false;
    }
    text.scheduled = std::make_shared<bool>(true);
    for (std::size_t i = 0; i < text.bytes.size(); i++) {
        const std::uint8_t byte = static_cast<std::uint8_t>(text.bytes[i]);
        runner::schedule_at(byte_done(text.start, i), [byte, live = text.scheduled] {
            if (*live) {
                receive(byte);
            }
        });
    }
}

bool tx_pin_connected() {
    return pin_has_peripheral(BSP_IO_PORT_01_PIN_09, IOPORT_PERIPHERAL_SCI1_3_5_7_9);
}

bool rx_pin_connected() {
    return pin_has_peripheral(BSP_IO_PORT_01_PIN_10, IOPORT_PERIPHERAL_SCI1_3_5_7_9);
}

void callback(uart_event_t event, std::uint32_t data) {
    driver_call_back(uart().cfg, event, data);
}

// One character at the terminal's rate.
ns_t terminal_char_ns() {
    return static_cast<ns_t>(10 * kNsPerS / runner::options().terminal_bit_rate);
}

// A character has arrived at the receiver (it was on the line for the character time before).
void receive(std::uint8_t byte) {
    Uart& u = uart();
    if (tracing_pins()) {
        trace_character(Pin::console_rxd, runner::now() - terminal_char_ns(), terminal_char_ns(),
                        byte);
    }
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
    trace_pin(0, Pin::console_txd, Level::high);
    trace_pin(0, Pin::console_rxd, Level::high);
}

ns_t uart_pins_settled() {
    return runner::now() - terminal_char_ns();
}

void set_console_sink(ConsoleSink sink) {
    console_sink() = std::move(sink);
}

void uart_reset_terminal() {
    terminal() = Terminal{};
}

ns_t schedule_console_input(ns_t t, std::string bytes) {
    Terminal& term = terminal();
    // The texts that have begun are on the line for good.
    std::size_t begun = 0;
    while (begun < term.waiting.size() && term.waiting[begun].start <= runner::now()) {
        term.free_at = std::max(term.free_at, term.waiting[begun].end());
        begun++;
    }
    term.waiting.erase(term.waiting.begin(), term.waiting.begin() + static_cast<long>(begun));
    if (bytes.empty()) {
        return std::max(t, term.free_at);
    }
    // After every text of its time or earlier, before the later ones.
    auto at = term.waiting.begin();
    while (at != term.waiting.end() && at->at <= t) {
        ++at;
    }
    const std::size_t index = static_cast<std::size_t>(at - term.waiting.begin());
    term.waiting.insert(at, Text{t, 0, std::move(bytes), nullptr});
    ns_t free = index == 0 ? term.free_at : term.waiting[index - 1].end();
    for (std::size_t i = index; i < term.waiting.size(); i++) {
        Text& text = term.waiting[i];
        const ns_t start = std::max(text.at, free);
        if (!text.scheduled || start != text.start) {
            text.start = start;
            schedule_bytes(text);
        }
        free = text.end();
    }
    return term.waiting[index].end();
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
    u.byte_ns = sci_char_ns(*ext->p_baud_setting, runner::clocks().pclka_hz);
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
        if (tracing_pins()) {
            trace_character(board_sim::Pin::console_txd, runner::now(), u.byte_ns, byte);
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
