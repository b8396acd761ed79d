// The console UART of the emulated board: the machine's CMSDK UART 0 (QEMU's first serial
// port), interrupt driven. Each byte written goes to the line; when it has gone the
// transmit interrupt raises the data-empty and transmit-complete events. Bytes from the line
// or from the key script land in a small receive FIFO, from which the armed read takes them.
#include "an505.h"
#include "driver_checks.h"
#include "emu.h"

namespace {

constexpr uint32_t CTRL_TX_EN = 1u << 0;
constexpr uint32_t CTRL_RX_EN = 1u << 1;
constexpr uint32_t CTRL_TX_INT = 1u << 2;
constexpr uint32_t CTRL_RX_INT = 1u << 3;

volatile uint32_t& reg(uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(AN505_UART0 + offset);
}

constexpr uint32_t RX_FIFO_SIZE = 16;

struct Uart {
    sci_uart_instance_ctrl_t* ctrl;
    uart_cfg_t const* cfg;
    const uint8_t* tx_src;
    uint32_t tx_left;
    bool tx_data_empty;
    bool tx_complete;
    uint8_t* rx_dest;
    uint32_t rx_left;
    uint8_t rx_fifo[RX_FIFO_SIZE];
    uint32_t rx_head;
    uint32_t rx_count;
};

Uart g_emu_uart __attribute__((section(".emu_bss")));

void callback(uart_event_t event, uint32_t data) {
    if (g_emu_uart.cfg == nullptr || g_emu_uart.cfg->p_callback == nullptr) {
        return;
    }
    uart_callback_args_t args{};
    args.channel = g_emu_uart.cfg->channel;
    args.event = event;
    args.data = data;
    args.p_context = g_emu_uart.cfg->p_context;
    g_emu_uart.cfg->p_callback(&args);
}

}  // namespace

fsp_err_t R_SCI_UART_Open(uart_ctrl_t* p_ctrl, uart_cfg_t const* p_cfg) {
    auto* ctrl = static_cast<sci_uart_instance_ctrl_t*>(p_ctrl);
    if (const fsp_err_t err = driver_check_open(ctrl, p_cfg); err != FSP_SUCCESS) {
        return err;
    }
    Uart& u = g_emu_uart;
    u = Uart{};
    u.ctrl = ctrl;
    u.cfg = p_cfg;
    ctrl->open = 1;
    ctrl->p_cfg = p_cfg;
    reg(UART_BAUDDIV) = EMU_MACHINE_CLOCK_HZ / 115200u;
    reg(UART_CTRL) = CTRL_TX_EN | CTRL_RX_EN | CTRL_TX_INT | CTRL_RX_INT;
    emu_line_enable(AN505_UART0_RX_IRQ);
    emu_line_enable(AN505_UART0_TX_IRQ);
    emu_slot_enable(p_cfg->rxi_irq, p_cfg->rxi_ipl);
    emu_slot_enable(p_cfg->txi_irq, p_cfg->txi_ipl);
    emu_slot_enable(p_cfg->tei_irq, p_cfg->tei_ipl);
    emu_slot_enable(p_cfg->eri_irq, p_cfg->eri_ipl);
    return FSP_SUCCESS;
}

fsp_err_t R_SCI_UART_Read(uart_ctrl_t* p_ctrl, uint8_t* p_dest, uint32_t bytes) {
    if (const fsp_err_t err = driver_check_uart_transfer(p_ctrl, g_emu_uart.ctrl, p_dest, bytes,
                                                         UINT32_MAX, g_emu_uart.rx_left != 0);
        err != FSP_SUCCESS) {
        return err;
    }
    g_emu_uart.rx_dest = p_dest;
    g_emu_uart.rx_left = bytes;
    // Bytes already waiting in the FIFO are taken at once.
    if (g_emu_uart.rx_count != 0) {
        emu_raise_event(ELC_EVENT_SCI9_RXI);
    }
    return FSP_SUCCESS;
}

fsp_err_t R_SCI_UART_Write(uart_ctrl_t* p_ctrl, uint8_t const* p_src, uint32_t bytes) {
    if (const fsp_err_t err = driver_check_uart_transfer(p_ctrl, g_emu_uart.ctrl, p_src, bytes,
                                                         UINT32_MAX, g_emu_uart.tx_left != 0);
        err != FSP_SUCCESS) {
        return err;
    }
    g_emu_uart.tx_src = p_src + 1;
    g_emu_uart.tx_left = bytes;
    reg(UART_DATA) = *p_src;
    return FSP_SUCCESS;
}

void emu_uart_line_input(uint8_t byte) {
    Uart& u = g_emu_uart;
    if (u.rx_count == RX_FIFO_SIZE) {
        return;  // overrun: the byte is lost
    }
    u.rx_fifo[(u.rx_head + u.rx_count) % RX_FIFO_SIZE] = byte;
    u.rx_count++;
    emu_raise_event(ELC_EVENT_SCI9_RXI);
}

void emu_uart_rx_line_isr(void) {
    reg(UART_INTCLEAR) = UART_INT_RX;
    emu_uart_line_input(static_cast<uint8_t>(reg(UART_DATA)));
}

void emu_uart_tx_line_isr(void) {
    reg(UART_INTCLEAR) = UART_INT_TX;
    Uart& u = g_emu_uart;
    if (u.tx_left == 0) {
        return;
    }
    u.tx_left--;
    if (u.tx_left != 0) {
        reg(UART_DATA) = *u.tx_src++;
        return;
    }
    u.tx_data_empty = true;
    u.tx_complete = true;
    emu_raise_event(ELC_EVENT_SCI9_TXI);
    emu_raise_event(ELC_EVENT_SCI9_TEI);
}

// One byte from the FIFO per armed read; a byte with no read armed is offered as it is.
void sci_uart_rxi_isr(void) {
    Uart& u = g_emu_uart;
    while (u.rx_count != 0) {
        uint8_t byte = u.rx_fifo[u.rx_head];
        u.rx_head = (u.rx_head + 1) % RX_FIFO_SIZE;
        u.rx_count--;
        if (u.rx_left == 0) {
            callback(UART_EVENT_RX_CHAR, byte);
            continue;
        }
        *u.rx_dest++ = byte;
        u.rx_left--;
        if (u.rx_left == 0) {
            callback(UART_EVENT_RX_COMPLETE, 0);
        }
    }
}

void sci_uart_txi_isr(void) {
    if (g_emu_uart.tx_data_empty) {
        g_emu_uart.tx_data_empty = false;
        callback(UART_EVENT_TX_DATA_EMPTY, 0);
    }
}

void sci_uart_tei_isr(void) {
    if (g_emu_uart.tx_complete) {
        g_emu_uart.tx_complete = false;
        callback(UART_EVENT_TX_COMPLETE, 0);
    }
}

// The line has no errors.
void sci_uart_eri_isr(void) {}
