// Configuration data of the board, read by its drivers: driver instances and their records.
#include "hal_data.h"

// ---- Console UART, SCI channel 9 ---------------------------------------------------------
sci_uart_instance_ctrl_t g_uart9_ctrl;

// 100 MHz PCLKA / (16 x (53 + 1)) = 115741 bit/s: bgdm set, abcs clear, cks 0, brr 53.
baud_setting_t g_uart9_baud_setting = {
    .semr_baudrate_bits = SCI_SEMR_BGDM,
    .cks = 0,
    .brr = 53,
    .mddr = 0,
};

// The divisor 53 in the baud record holds only while the internal clock, PCLKA, drives the
// channel. Its 115741 bit/s is about 0.47 % above the nominal 115200.
const sci_uart_extended_cfg_t g_uart9_cfg_extend = {
    .clock = SCI_UART_CLOCK_INT,
    .rx_edge_start = SCI_UART_START_BIT_FALLING_EDGE,
    .noise_cancel = SCI_UART_NOISE_CANCELLATION_DISABLE,
    .p_baud_setting = &g_uart9_baud_setting,
    .rx_fifo_trigger = SCI_UART_RX_FIFO_TRIGGER_MAX,
    .flow_control_pin = BSP_IO_PIN_NONE,
    .flow_control = SCI_UART_FLOW_CONTROL_RTS,
};

// The four irq numbers must match the SCI9 entries of g_vector_table and
// g_interrupt_event_link_select, slots 3 to 6. All four share priority 10, so these interrupts do
// not preempt one another. A lower number is more urgent: the stream's interrupts at 0 can cut
// into sci9_callback, and sci9_callback can cut into agt0_callback at 14.
const uart_cfg_t g_uart9_cfg = {
    .channel = 9,
    .data_bits = UART_DATA_BITS_8,
    .parity = UART_PARITY_OFF,
    .stop_bits = UART_STOP_BITS_1,
    .p_callback = sci9_callback,
    .p_context = nullptr,
    .p_extend = &g_uart9_cfg_extend,
    .p_transfer_tx = nullptr,
    .p_transfer_rx = nullptr,
    .rxi_ipl = 10,
    .txi_ipl = 10,
    .tei_ipl = 10,
    .eri_ipl = 10,
    .rxi_irq = 3,
    .txi_irq = 4,
    .tei_irq = 5,
    .eri_irq = 6,
};

// ---- Periodic timer, AGT channel 0 -------------------------------------------------------
agt_instance_ctrl_t g_agt0_ctrl;

// The count source sets what period_counts means. 1638 counts of LOCO take about 50 ms, but the
// same 1638 counts of the 50 MHz PCLKB would last only about 33 microseconds, so change both
// together.
const agt_extended_cfg_t g_agt0_extend = {
    .count_source = AGT_CLOCK_LOCO,
    .agtoa = AGT_PIN_CFG_DISABLED,
    .agtob = AGT_PIN_CFG_DISABLED,
    .agto = AGT_PIN_CFG_DISABLED,
    .measurement_mode = AGT_MEASURE_DISABLED,
    .agtio_filter = AGT_AGTIO_FILTER_NONE,
    .enable_pin = AGT_ENABLE_PIN_NOT_USED,
    .trigger_edge = AGT_TRIGGER_EDGE_RISING,
};

// 1638 cycles of the 32768 Hz LOCO: 49.99 ms.
const timer_cfg_t g_agt0_cfg = {
    .mode = TIMER_MODE_PERIODIC,
    .period_counts = 1638,
    .source_div = TIMER_SOURCE_DIV_1,
    .duty_cycle_counts = 819,
    .channel = 0,
    .cycle_end_ipl = 14,
    .cycle_end_irq = 8,
    .p_callback = agt0_callback,
    .p_context = nullptr,
    .p_extend = &g_agt0_extend,
};

// ---- Codec stream, SSI channel 0 ---------------------------------------------------------
dtc_instance_ctrl_t g_transfer0_ctrl;

// The sound interface driver completes both descriptions, so they live in writable data.
transfer_info_t g_transfer0_info = {
    .dest_addr_mode = TRANSFER_ADDR_MODE_FIXED,
    .repeat_area = TRANSFER_REPEAT_AREA_SOURCE,
    .irq = TRANSFER_IRQ_END,
    .chain_mode = TRANSFER_CHAIN_MODE_DISABLED,
    .src_addr_mode = TRANSFER_ADDR_MODE_INCREMENTED,
    .size = TRANSFER_SIZE_4_BYTE,
    .mode = TRANSFER_MODE_BLOCK,
    .p_src = nullptr,
    .p_dest = nullptr,
    .num_blocks = 0,
    .length = 0,
};

// Must equal txi_irq in g_i2s0_cfg and the slot of ssi_txi_isr in g_vector_table.
const dtc_extended_cfg_t g_transfer0_cfg_extend = {
    .activation_source = 0,  // SSI0 TXI
};

const transfer_cfg_t g_transfer0_cfg = {
    .p_info = &g_transfer0_info,
    .p_extend = &g_transfer0_cfg_extend,
};

const transfer_instance_t g_transfer0 = {
    .p_ctrl = &g_transfer0_ctrl,
    .p_cfg = &g_transfer0_cfg,
    .p_api = &g_transfer_on_dtc,
};

dtc_instance_ctrl_t g_transfer1_ctrl;

// Mirror of the transmit description: the source stays fixed while the destination advances, and
// repeat_area names the advancing side. Each unit is 4 bytes because a 24-bit sample travels in a
// 32-bit word.
transfer_info_t g_transfer1_info = {
    .dest_addr_mode = TRANSFER_ADDR_MODE_INCREMENTED,
    .repeat_area = TRANSFER_REPEAT_AREA_DESTINATION,
    .irq = TRANSFER_IRQ_END,
    .chain_mode = TRANSFER_CHAIN_MODE_DISABLED,
    .src_addr_mode = TRANSFER_ADDR_MODE_FIXED,
    .size = TRANSFER_SIZE_4_BYTE,
    .mode = TRANSFER_MODE_BLOCK,
    .p_src = nullptr,
    .p_dest = nullptr,
    .num_blocks = 0,
    .length = 0,
};

// Must equal rxi_irq in g_i2s0_cfg, as slot 1 holds ssi_rxi_isr.
const dtc_extended_cfg_t g_transfer1_cfg_extend = {
    .activation_source = 1,  // SSI0 RXI
};

const transfer_cfg_t g_transfer1_cfg = {
    .p_info = &g_transfer1_info,
    .p_extend = &g_transfer1_cfg_extend,
};

const transfer_instance_t g_transfer1 = {
    .p_ctrl = &g_transfer1_ctrl,
    .p_cfg = &g_transfer1_cfg,
    .p_api = &g_transfer_on_dtc,
};

ssi_instance_ctrl_t g_i2s0_ctrl;

// The bit clock is the external audio clock divided by 4. A frame of two 32-bit words has 64 bits,
// so 48000 frames/s need a 3.072 MHz bit clock and a 12.288 MHz audio clock.
const ssi_extended_cfg_t g_i2s0_cfg_extend = {
    .audio_clock = SSI_AUDIO_CLOCK_EXTERNAL,
    .bit_clock_div = SSI_CLOCK_DIV_4,
};

// Priority 0 is the most urgent, so i2s_callback can interrupt the console and timer callbacks at
// almost any point; data shared with them must allow for that. The transmit and receive pointers
// must stay paired with the transfer channels activated by slots 0 and 1.
const i2s_cfg_t g_i2s0_cfg = {
    .channel = 0,
    .pcm_width = I2S_PCM_WIDTH_24_BITS,
    .word_length = I2S_WORD_LENGTH_32_BITS,
    .ws_continue = I2S_WS_CONTINUE_OFF,
    .operating_mode = I2S_MODE_MASTER,
    .p_transfer_tx = &g_transfer0,
    .p_transfer_rx = &g_transfer1,
    .p_callback = i2s_callback,
    .p_context = nullptr,
    .p_extend = &g_i2s0_cfg_extend,
    .rxi_ipl = 0,
    .txi_ipl = 0,
    .idle_err_ipl = 0,
    .txi_irq = 0,
    .rxi_irq = 1,
    .int_irq = 2,
};

// ---- Analog converter unit 0 -------------------------------------------------------------
adc_instance_ctrl_t g_adc0_ctrl;
