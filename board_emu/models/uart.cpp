// The console UART of the emulated board: the machine's CMSDK UART 0 (QEMU's first serial
// port), interrupt driven. Each byte written goes to the line at once and moves on into the
// shift register, so the data-empty event comes at once; the transmit-end event comes when the
// byte's frame (start bit, eight data bits, stop bit) has left the line at the bit rate the
// baud setting gives, as on the chip, timed by the core's SysTick. Bytes from the line or from
// the key script land in a small receive FIFO, from which the armed read takes them.
#include "an505.h"
#include "bsp_clock_cfg.h"
#include "driver_callbacks.h"
#include "driver_checks.h"
#include "emu.h"
#include "sci_bit_timing.h"

namespace {

constexpr uint32_t CTRL_TX_EN = 1u << 0;
constexpr uint32_t CTRL_RX_EN = 1u << 1;
constexpr uint32_t CTRL_TX_INT = 1u << 2;
constexpr uint32_t CTRL_RX_INT = 1u << 3;

volatile uint32_t& reg(uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(AN505_UART0 + offset);
}

volatile uint32_t& core_reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

constexpr uint32_t RX_FIFO_SIZE = 16;

// One frame in machine clocks: whole nanoseconds of 10 bits at PCLKA, then whole clocks.
uint32_t frame_clocks(const baud_setting_t& b) {
    return static_cast<uint32_t>(sci_char_ns(b, BSP_CFG_PCLKA_HZ) /
                                 (1000000000u / EMU_MACHINE_CLOCK_HZ));
}

struct Uart {
    sci_uart_instance_ctrl_t* ctrl;
    uart_cfg_t const* cfg;
    uint32_t frame_clocks;  // one character on the line
    const uint8_t* tx_src;
    uint32_t tx_left;  // bytes of the write not yet in the shift register
    bool tx_busy;      // a write in progress, until its transmit-end event is taken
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
    driver_call_back(g_emu_uart.cfg, event, data);
}

// The next byte of the write goes on the line and its frame starts; once the last byte is
// in the shift register the data register is empty.
void send_next_byte(void) {
    Uart& u = g_emu_uart;
    reg(UART_DATA) = *u.tx_src++;
    u.tx_left--;
    core_reg(SYST_CSR) = 0;
    core_reg(SYST_RVR) = u.frame_clocks - 1;
    core_reg(SYST_CVR) = 0;
    core_reg(SYST_CSR) = SYST_CSR_ENABLE | SYST_CSR_TICKINT | SYST_CSR_CLKSOURCE;
    if (u.tx_left == 0) {
        u.tx_data_empty = true;
        emu_raise_event(ELC_EVENT_SCI9_TXI);
    }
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
    const auto* ext = static_cast<const sci_uart_extended_cfg_t*>(p_cfg->p_extend);
    u.frame_clocks = frame_clocks(*ext->p_baud_setting);
    reg(UART_BAUDDIV) = EMU_MACHINE_CLOCK_HZ / 115200u;
    // The machine's transmitter takes each byte at once; the frame's end is the SysTick's.
    reg(UART_CTRL) = CTRL_TX_EN | CTRL_RX_EN | CTRL_RX_INT;
    emu_line_enable(AN505_UART0_RX_IRQ);
    core_reg(SCB_SHPR3) = core_reg(SCB_SHPR3) & ~SHPR3_SYSTICK_MASK;  // the most urgent level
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
                                                         UINT32_MAX, g_emu_uart.tx_busy);
        err != FSP_SUCCESS) {
        return err;
    }
    g_emu_uart.tx_busy = true;
    g_emu_uart.tx_src = p_src;
    g_emu_uart.tx_left = bytes;
    send_next_byte();
    return FSP_SUCCESS;
}

void emu_uart_set_frame_clocks(uint32_t clocks) {
    g_emu_uart.frame_clocks = clocks;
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

void emu_uart_frame_isr(void) {
    // One frame, one event: the count stopped, and an expiry since the one that brought us
    // here (a short frame) no longer pending.
    core_reg(SYST_CSR) = 0;
    core_reg(SCB_ICSR) = ICSR_PENDSTCLR;
    Uart& u = g_emu_uart;
    if (u.tx_left != 0) {
        send_next_byte();
        return;
    }
    u.tx_complete = true;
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
        g_emu_uart.tx_busy = false;
        callback(UART_EVENT_TX_COMPLETE, 0);
    }
}

// The line has no errors.
void sci_uart_eri_isr(void) {}
