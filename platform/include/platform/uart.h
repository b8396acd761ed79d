// The UART driver on a serial communication interface channel (the console).
//
// Contexts: R_SCI_UART_Open from the main loop; R_SCI_UART_Read and R_SCI_UART_Write from the
// main loop or from inside the UART callback (interrupt). The callback registered in
// uart_cfg_t runs in the interrupts of the channel's slots.
#pragma once

#include "platform/common.h"
#include "platform/transfer.h"

typedef enum e_uart_event {
    UART_EVENT_RX_COMPLETE = 1,  // the armed read has received its bytes
    UART_EVENT_TX_COMPLETE = 2,  // the last byte has completely left the line
    UART_EVENT_RX_CHAR = 4,      // a byte arrived with no read armed
    UART_EVENT_ERR_PARITY = 8,
    UART_EVENT_ERR_FRAMING = 16,
    UART_EVENT_ERR_OVERFLOW = 32,
    UART_EVENT_BREAK_DETECT = 64,
    UART_EVENT_TX_DATA_EMPTY = 128,  // the transmit data register is free again
} uart_event_t;

typedef struct st_uart_callback_args {
    uint32_t channel;
    uart_event_t event;
    uint32_t data;  // the byte, with UART_EVENT_RX_CHAR
    void const* p_context;
} uart_callback_args_t;

typedef enum e_uart_data_bits {
    UART_DATA_BITS_9 = 0,
    UART_DATA_BITS_8 = 2,
    UART_DATA_BITS_7 = 3,
} uart_data_bits_t;

typedef enum e_uart_parity {
    UART_PARITY_OFF = 0,
    UART_PARITY_EVEN = 2,
    UART_PARITY_ODD = 3,
} uart_parity_t;

typedef enum e_uart_stop_bits {
    UART_STOP_BITS_1 = 0,
    UART_STOP_BITS_2 = 1,
} uart_stop_bits_t;

typedef struct st_uart_cfg {
    uint8_t channel;
    uart_data_bits_t data_bits;
    uart_parity_t parity;
    uart_stop_bits_t stop_bits;
    void (*p_callback)(uart_callback_args_t* p_args);
    void const* p_context;
    void const* p_extend;
    transfer_instance_t const* p_transfer_tx;
    transfer_instance_t const* p_transfer_rx;
    uint8_t rxi_ipl;
    uint8_t txi_ipl;
    uint8_t tei_ipl;
    uint8_t eri_ipl;
    IRQn_Type rxi_irq;
    IRQn_Type txi_irq;
    IRQn_Type tei_irq;
    IRQn_Type eri_irq;
} uart_cfg_t;

typedef enum e_sci_clk_src {
    SCI_UART_CLOCK_INT = 0,
    SCI_UART_CLOCK_INT_WITH_BAUDRATE_OUTPUT = 1,
    SCI_UART_CLOCK_EXT8X = 2,
    SCI_UART_CLOCK_EXT16X = 3,
} sci_clk_src_t;

typedef enum e_sci_uart_rx_edge_start {
    SCI_UART_START_BIT_LOW_LEVEL = 0,
    SCI_UART_START_BIT_FALLING_EDGE = 1,
} sci_uart_rx_edge_start_t;

typedef enum e_sci_uart_noise_cancellation {
    SCI_UART_NOISE_CANCELLATION_DISABLE = 0,
    SCI_UART_NOISE_CANCELLATION_ENABLE = 1,
} sci_uart_noise_cancellation_t;

typedef enum e_sci_uart_rx_fifo_trigger {
    SCI_UART_RX_FIFO_TRIGGER_1 = 0x1,
    SCI_UART_RX_FIFO_TRIGGER_MAX = 0xF,
} sci_uart_rx_fifo_trigger_t;

typedef enum e_sci_uart_flow_control {
    SCI_UART_FLOW_CONTROL_RTS = 0,
    SCI_UART_FLOW_CONTROL_CTS = 1,
    SCI_UART_FLOW_CONTROL_CTSRTS = 3,
} sci_uart_flow_control_t;

// Bits of the serial extended mode register that shape the bit rate.
constexpr uint8_t SCI_SEMR_BRME = 1u << 2;   // bit-rate modulation
constexpr uint8_t SCI_SEMR_ABCSE = 1u << 3;  // 6 base clock cycles per bit
constexpr uint8_t SCI_SEMR_ABCS = 1u << 4;   // 8 instead of 16 base clock cycles per bit
constexpr uint8_t SCI_SEMR_BGDM = 1u << 6;   // baud-rate generator double-speed mode

// Bit-rate register values; the driver writes them to the channel at open.
typedef struct st_baud_setting {
    uint8_t semr_baudrate_bits;
    uint8_t cks;   // clock select: PCLK / 4^cks
    uint8_t brr;   // bit-rate register
    uint8_t mddr;  // modulation duty, 0 = no modulation
} baud_setting_t;

typedef struct st_sci_uart_extended_cfg {
    sci_clk_src_t clock;
    sci_uart_rx_edge_start_t rx_edge_start;
    sci_uart_noise_cancellation_t noise_cancel;
    baud_setting_t* p_baud_setting;
    sci_uart_rx_fifo_trigger_t rx_fifo_trigger;
    bsp_io_port_pin_t flow_control_pin;
    sci_uart_flow_control_t flow_control;
} sci_uart_extended_cfg_t;

// Control block of one UART channel; zero-initialised, owned by the driver.
typedef struct st_sci_uart_instance_ctrl {
    uint32_t open;
    uart_cfg_t const* p_cfg;
} sci_uart_instance_ctrl_t;

typedef void uart_ctrl_t;

// Sets the line up, turns the receiver on and registers the callback.
fsp_err_t R_SCI_UART_Open(uart_ctrl_t* p_ctrl, uart_cfg_t const* p_cfg);
// Arms a read: the next `bytes` received bytes land at p_dest, then UART_EVENT_RX_COMPLETE.
fsp_err_t R_SCI_UART_Read(uart_ctrl_t* p_ctrl, uint8_t* p_dest, uint32_t bytes);
// Takes `bytes` bytes from p_src at once and sends them; UART_EVENT_TX_DATA_EMPTY when the
// data register is free, UART_EVENT_TX_COMPLETE once the last byte has left the line.
fsp_err_t R_SCI_UART_Write(uart_ctrl_t* p_ctrl, uint8_t const* p_src, uint32_t bytes);

// The driver's interrupt handlers (vector table entries).
void sci_uart_rxi_isr(void);
void sci_uart_txi_isr(void);
void sci_uart_tei_isr(void);
void sci_uart_eri_isr(void);
