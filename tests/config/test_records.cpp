// The generated configuration records hold the board's settings: one table of fields per
// record, read before any driver has touched them.
#include <gtest/gtest.h>

#include <cstdint>

#include "bsp_clock_cfg.h"
#include "callback.h"
#include "common_data.h"
#include "hal_data.h"
#include "korva.h"
#include "sci.h"
#include "vector_data.h"

namespace {

// One row of a record check. Both values are held as uintptr_t so that integers, enumerators and
// addresses can share one table and one comparison; a failure therefore shows plain numbers, and
// the name is what identifies the field.
struct Field {
    const char* name;
    std::uintptr_t actual;
    std::uintptr_t expected;
};

// Turns a field or its expected value into the common type of Field. Functions passed by address
// arrive as pointers too, so callbacks are compared by address, and a null pointer is compared
// with 0 in the tables.
template <typename T>
std::uintptr_t u(T value) {
    // The choice has to be made at compile time: static_cast does not accept a pointer here and
    // reinterpret_cast does not accept an enumerator, so the branch not taken must be discarded
    // for each type.
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<std::uintptr_t>(value);
    } else {
        return static_cast<std::uintptr_t>(value);
    }
}

// Checks the rows in the order given. The expectations are non-fatal, so one run reports every
// wrong field of a record instead of stopping at the first.
void expect_fields(std::initializer_list<Field> fields) {
    for (const Field& f : fields) {
        EXPECT_EQ(f.actual, f.expected) << f.name;
    }
}

// Follows the console record down through its extension to the baud setting. The p_extend and
// p_baud_setting rows prove that the objects read here directly are the ones the record points to.
TEST(Records, ConsoleUart) {
    const uart_cfg_t& c = g_uart9_cfg;
    const sci_uart_extended_cfg_t& x = g_uart9_cfg_extend;
    const baud_setting_t& b = g_uart9_baud_setting;
    // The four irq numbers must agree with slots 3 to 6 in InterruptSlots, in the order receive,
    // transmit, transmit end, error. The brr value gives the line speed: 100 MHz / (16 * (53 + 1))
    // is about 115,740.7, the 115741 bit/s that the start-up test looks for. Priority 10 is more
    // urgent than the timer's 14, so console interrupts can nest inside the timer callback.
    expect_fields({
        {"channel", u(c.channel), 9},
        {"data_bits", u(c.data_bits), u(UART_DATA_BITS_8)},
        {"parity", u(c.parity), u(UART_PARITY_OFF)},
        {"stop_bits", u(c.stop_bits), u(UART_STOP_BITS_1)},
        {"rxi_ipl", u(c.rxi_ipl), 10},
        {"txi_ipl", u(c.txi_ipl), 10},
        {"tei_ipl", u(c.tei_ipl), 10},
        {"eri_ipl", u(c.eri_ipl), 10},
        {"rxi_irq", u(c.rxi_irq), 3},
        {"txi_irq", u(c.txi_irq), 4},
        {"tei_irq", u(c.tei_irq), 5},
        {"eri_irq", u(c.eri_irq), 6},
        {"p_transfer_rx", u(c.p_transfer_rx), 0},
        {"p_transfer_tx", u(c.p_transfer_tx), 0},
        {"p_callback", u(c.p_callback), u(&sci9_callback)},
        {"p_context", u(c.p_context), 0},
        {"p_extend", u(c.p_extend), u(&g_uart9_cfg_extend)},
        {"clock", u(x.clock), u(SCI_UART_CLOCK_INT)},
        {"rx_edge_start", u(x.rx_edge_start), u(SCI_UART_START_BIT_FALLING_EDGE)},
        {"noise_cancel", u(x.noise_cancel), u(SCI_UART_NOISE_CANCELLATION_DISABLE)},
        {"rx_fifo_trigger", u(x.rx_fifo_trigger), u(SCI_UART_RX_FIFO_TRIGGER_MAX)},
        {"flow_control", u(x.flow_control), u(SCI_UART_FLOW_CONTROL_RTS)},
        {"flow_control_pin", u(x.flow_control_pin), 0xFFFF},
        {"p_baud_setting", u(x.p_baud_setting), u(&g_uart9_baud_setting)},
        {"semr_baudrate_bits", u(b.semr_baudrate_bits), 0x40},
        {"cks", u(b.cks), 0},
        {"brr", u(b.brr), 53},
        {"mddr", u(b.mddr), 0},
    });
}

// The period is counted in LOCO cycles: 1638 / 32,768 Hz is 49.98779 ms, which the start-up test
// sees as 49987792 ns. A change to the count or the count source has to be carried over to that
// test.
TEST(Records, PeriodicTimer) {
    const timer_cfg_t& c = g_agt0_cfg;
    const agt_extended_cfg_t& x = g_agt0_extend;
    // The duty count is half the period, 819 of 1638. The cycle_end_irq of 8 must be the slot
    // linked to the AGT0 event, or the callback is never reached.
    expect_fields({
        {"mode", u(c.mode), u(TIMER_MODE_PERIODIC)},
        {"period_counts", u(c.period_counts), 1638},
        {"source_div", u(c.source_div), u(TIMER_SOURCE_DIV_1)},
        {"duty_cycle_counts", u(c.duty_cycle_counts), 819},
        {"channel", u(c.channel), 0},
        {"cycle_end_ipl", u(c.cycle_end_ipl), 14},
        {"cycle_end_irq", u(c.cycle_end_irq), 8},
        {"p_callback", u(c.p_callback), u(&agt0_callback)},
        {"p_context", u(c.p_context), 0},
        {"p_extend", u(c.p_extend), u(&g_agt0_extend)},
        {"count_source", u(x.count_source), u(AGT_CLOCK_LOCO)},
        {"agtoa", u(x.agtoa), u(AGT_PIN_CFG_DISABLED)},
        {"agtob", u(x.agtob), u(AGT_PIN_CFG_DISABLED)},
        {"agto", u(x.agto), u(AGT_PIN_CFG_DISABLED)},
        {"measurement_mode", u(x.measurement_mode), u(AGT_MEASURE_DISABLED)},
        {"agtio_filter", u(x.agtio_filter), u(AGT_AGTIO_FILTER_NONE)},
        {"enable_pin", u(x.enable_pin), u(AGT_ENABLE_PIN_NOT_USED)},
        {"trigger_edge", u(x.trigger_edge), u(AGT_TRIGGER_EDGE_RISING)},
    });
}

// The stream record ties three tables together: its transfer pointers lead to the instances
// checked in StreamTransfers, and its irq numbers 0, 1 and 2 are the first three entries of
// InterruptSlots.
TEST(Records, CodecStream) {
    const i2s_cfg_t& c = g_i2s0_cfg;
    const ssi_extended_cfg_t& x = g_i2s0_cfg_extend;
    // Samples are 24 bits wide but travel in 32-bit words, which is why the transfers below move 4
    // bytes at a time. Priority 0 puts the stream ahead of the console at 10 and the timer at 14.
    expect_fields({
        {"channel", u(c.channel), 0},
        {"pcm_width", u(c.pcm_width), u(I2S_PCM_WIDTH_24_BITS)},
        {"word_length", u(c.word_length), u(I2S_WORD_LENGTH_32_BITS)},
        {"ws_continue", u(c.ws_continue), u(I2S_WS_CONTINUE_OFF)},
        {"operating_mode", u(c.operating_mode), u(I2S_MODE_MASTER)},
        {"p_transfer_tx", u(c.p_transfer_tx), u(&g_transfer0)},
        {"p_transfer_rx", u(c.p_transfer_rx), u(&g_transfer1)},
        {"p_callback", u(c.p_callback), u(&i2s_callback)},
        {"p_context", u(c.p_context), 0},
        {"p_extend", u(c.p_extend), u(&g_i2s0_cfg_extend)},
        {"rxi_ipl", u(c.rxi_ipl), 0},
        {"txi_ipl", u(c.txi_ipl), 0},
        {"idle_err_ipl", u(c.idle_err_ipl), 0},
        {"txi_irq", u(c.txi_irq), 0},
        {"rxi_irq", u(c.rxi_irq), 1},
        {"int_irq", u(c.int_irq), 2},
        {"audio_clock", u(x.audio_clock), u(SSI_AUDIO_CLOCK_EXTERNAL)},
        {"bit_clock_div", u(x.bit_clock_div), u(SSI_CLOCK_DIV_4)},
    });
}

// The two transfer channels: instance, configuration, extension and description.
TEST(Records, StreamTransfers) {
    // What differs between the two directions; settings common to both are written once in the
    // loop. The instance is held by reference, so the generated object itself is examined.
    struct Channel {
        const char* name;
        const transfer_instance_t& instance;
        dtc_instance_ctrl_t* ctrl;
        const transfer_cfg_t* cfg;
        transfer_info_t* info;
        const dtc_extended_cfg_t* extend;
        // The interrupt slot that triggers the transfer. It has to equal the stream record's
        // txi_irq (0) for transmit and rxi_irq (1) for receive.
        std::uintptr_t activation_slot;
        transfer_addr_mode_t dest_mode;
        transfer_repeat_area_t repeat_area;
        transfer_addr_mode_t src_mode;
    };
    // The directions mirror each other: transmit walks through memory at the source and keeps the
    // destination fixed, while receive keeps the source fixed and walks through memory at the
    // destination. The repeat area is on the memory side in both.
    const Channel channels[] = {
        {"transmit", g_transfer0, &g_transfer0_ctrl, &g_transfer0_cfg, &g_transfer0_info,
         &g_transfer0_cfg_extend, 0, TRANSFER_ADDR_MODE_FIXED, TRANSFER_REPEAT_AREA_SOURCE,
         TRANSFER_ADDR_MODE_INCREMENTED},
        {"receive", g_transfer1, &g_transfer1_ctrl, &g_transfer1_cfg, &g_transfer1_info,
         &g_transfer1_cfg_extend, 1, TRANSFER_ADDR_MODE_INCREMENTED,
         TRANSFER_REPEAT_AREA_DESTINATION, TRANSFER_ADDR_MODE_FIXED},
    };
    for (const Channel& ch : channels) {
        // Both channels use the same field names, so the trace is what tells a transmit failure
        // from a receive one.
        SCOPED_TRACE(ch.name);
        const transfer_info_t& i = *ch.info;
        // The extension is reached through the instance as an untyped pointer, so the cast relies
        // on the record really holding a dtc_extended_cfg_t. The p_cfg and "cfg p_extend" rows
        // together confirm that it is the expected object.
        const auto* x = static_cast<const dtc_extended_cfg_t*>(ch.instance.p_cfg->p_extend);
        // Addresses, block count and length are expected to be zero because no buffer is set in
        // the generated record. The info object is writable, so code that filled it earlier in the
        // same process would make these rows fail.
        expect_fields({
            {"p_ctrl", u(ch.instance.p_ctrl), u(ch.ctrl)},
            {"p_cfg", u(ch.instance.p_cfg), u(ch.cfg)},
            {"p_api", u(ch.instance.p_api), u(&g_transfer_on_dtc)},
            {"cfg p_info", u(ch.cfg->p_info), u(ch.info)},
            {"cfg p_extend", u(ch.cfg->p_extend), u(ch.extend)},
            {"activation_source", u(x->activation_source), ch.activation_slot},
            {"dest_addr_mode", u(i.dest_addr_mode), u(ch.dest_mode)},
            {"repeat_area", u(i.repeat_area), u(ch.repeat_area)},
            {"irq", u(i.irq), u(TRANSFER_IRQ_END)},
            {"chain_mode", u(i.chain_mode), u(TRANSFER_CHAIN_MODE_DISABLED)},
            {"src_addr_mode", u(i.src_addr_mode), u(ch.src_mode)},
            {"size", u(i.size), u(TRANSFER_SIZE_4_BYTE)},
            {"mode", u(i.mode), u(TRANSFER_MODE_BLOCK)},
            {"p_src", u(i.p_src), 0},
            {"p_dest", u(i.p_dest), 0},
            {"num_blocks", u(i.num_blocks), 0},
            {"length", u(i.length), 0},
        });
    }
}

// Order matters as well as content: the board tests alter pins by index, with entries 4 and 5 for
// the console and 7 to 11 for the stream. Moving a row would make them alter the wrong pin.
TEST(Records, PinTableInOrder) {
    constexpr uint32_t kPeripheral = IOPORT_CFG_PERIPHERAL_PIN;
    struct Pin {
        bsp_io_port_pin_t pin;
        uint32_t cfg;
    };
    const Pin expected[] = {
        {BSP_IO_PORT_00_PIN_00, IOPORT_CFG_ANALOG_ENABLE},
        {BSP_IO_PORT_00_PIN_01, IOPORT_CFG_ANALOG_ENABLE},
        {BSP_IO_PORT_00_PIN_02, IOPORT_CFG_ANALOG_ENABLE},
        {BSP_IO_PORT_01_PIN_08, kPeripheral | IOPORT_PERIPHERAL_DEBUG},
        {BSP_IO_PORT_01_PIN_09, kPeripheral | IOPORT_PERIPHERAL_SCI1_3_5_7_9},
        {BSP_IO_PORT_01_PIN_10, kPeripheral | IOPORT_PERIPHERAL_SCI1_3_5_7_9},
        {BSP_IO_PORT_03_PIN_00, kPeripheral | IOPORT_PERIPHERAL_DEBUG},
        {BSP_IO_PORT_04_PIN_00, kPeripheral | IOPORT_PERIPHERAL_SSI},
        {BSP_IO_PORT_04_PIN_03, kPeripheral | IOPORT_PERIPHERAL_SSI},
        {BSP_IO_PORT_04_PIN_04, kPeripheral | IOPORT_PERIPHERAL_SSI},
        {BSP_IO_PORT_04_PIN_05, kPeripheral | IOPORT_PERIPHERAL_SSI},
        {BSP_IO_PORT_04_PIN_06, kPeripheral | IOPORT_PERIPHERAL_SSI},
    };
    // These two are fatal because the loop below reads 12 entries from the table; with another
    // count or another table its results would mean nothing.
    ASSERT_EQ(g_bsp_pin_cfg.number_of_pins, 12);
    ASSERT_EQ(g_bsp_pin_cfg.p_pin_cfg_data, g_bsp_pin_cfg_data);
    // The table rows compare macros with macros and would not notice a macro changing its value,
    // so two of the resulting words are also fixed as numbers.
    EXPECT_EQ(IOPORT_CFG_ANALOG_ENABLE, 0x8000u);
    EXPECT_EQ(kPeripheral | IOPORT_PERIPHERAL_DEBUG, 0x10000u);
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(g_bsp_pin_cfg_data[i].pin, expected[i].pin) << "entry " << i;
        EXPECT_EQ(g_bsp_pin_cfg_data[i].pin_cfg, expected[i].cfg) << "entry " << i;
    }
    expect_fields({
        {"g_ioport p_ctrl", u(g_ioport.p_ctrl), u(&g_ioport_ctrl)},
        {"g_ioport p_cfg", u(g_ioport.p_cfg), u(&g_bsp_pin_cfg)},
        {"g_ioport p_api", u(g_ioport.p_api), u(&g_ioport_on_ioport)},
    });
}

// The link table and the handler table are parallel arrays indexed by slot. An event reaches its
// handler only if both hold the matching entry at the same index.
TEST(Records, InterruptSlots) {
    struct Slot {
        elc_event_t event;
        fsp_vector_t handler;
    };
    // The position in this list is the slot number, so it must follow the irq fields of the driver
    // records: stream 0 to 2, console 3 to 6, timer 8.
    const Slot used[] = {
        {ELC_EVENT_SSI0_TXI, ssi_txi_isr},      {ELC_EVENT_SSI0_RXI, ssi_rxi_isr},
        {ELC_EVENT_SSI0_INT, ssi_int_isr},      {ELC_EVENT_SCI9_RXI, sci_uart_rxi_isr},
        {ELC_EVENT_SCI9_TXI, sci_uart_txi_isr}, {ELC_EVENT_SCI9_TEI, sci_uart_tei_isr},
        {ELC_EVENT_SCI9_ERI, sci_uart_eri_isr}, {ELC_EVENT_ADC0_SCAN_END, adc_scan_end_isr},
        {ELC_EVENT_AGT0_INT, agt_int_isr},
    };
    // The whole table is walked, so a stray link or handler in an unused slot fails too. The 9 is
    // the length of the list above and must change with it: slot 8 expects the timer, slot 9
    // expects no event and a null handler.
    for (int slot = 0; slot < BSP_ICU_VECTOR_MAX_ENTRIES; slot++) {
        const Slot expected = slot < 9 ? used[slot] : Slot{ELC_EVENT_NONE, nullptr};
        EXPECT_EQ(g_interrupt_event_link_select[slot], expected.event) << "slot " << slot;
        EXPECT_EQ(g_vector_table[slot], expected.handler) << "slot " << slot;
    }
    // The event numbers are the chip's.
    EXPECT_EQ(ELC_EVENT_SSI0_TXI, 138);
    EXPECT_EQ(ELC_EVENT_SCI9_RXI, 438);
    EXPECT_EQ(ELC_EVENT_ADC0_SCAN_END, 352);
    EXPECT_EQ(ELC_EVENT_AGT0_INT, 64);
}

// Factors and resulting rates are checked separately, as literals that have to agree: 24 MHz / 3 *
// 25 = 200 MHz for the PLL, then / 1 = 200 MHz for ICLK, / 2 = 100 MHz for PCLKA and / 4 = 50 MHz
// for PCLKB.
TEST(Records, ClockTreeAndBoardSettings) {
    expect_fields({
        {"main oscillator", BSP_CFG_XTAL_HZ, 24'000'000},
        {"PLL divider", BSP_CFG_PLL_DIV, 3},
        {"PLL multiplier", BSP_CFG_PLL_MUL, 25},
        {"PLL", BSP_CFG_PLL_HZ, 200'000'000},
        {"ICLK divider", BSP_CFG_ICLK_DIV, 1},
        {"PCLKA divider", BSP_CFG_PCLKA_DIV, 2},
        {"PCLKB divider", BSP_CFG_PCLKB_DIV, 4},
        {"PCLKC divider", BSP_CFG_PCLKC_DIV, 4},
        {"PCLKD divider", BSP_CFG_PCLKD_DIV, 2},
        {"BCLK divider", BSP_CFG_BCLK_DIV, 2},
        {"FCLK divider", BSP_CFG_FCLK_DIV, 4},
        {"ICLK", BSP_CFG_ICLK_HZ, 200'000'000},
        {"PCLKA", BSP_CFG_PCLKA_HZ, 100'000'000},
        {"PCLKB", BSP_CFG_PCLKB_HZ, 50'000'000},
        {"LOCO", BSP_CFG_LOCO_HZ, 32'768},
        {"HOCO", BSP_CFG_HOCO_HZ, 20'000'000},
        {"MOCO", BSP_CFG_MOCO_HZ, 8'000'000},
        {"sub-clock", BSP_CFG_SOSC_HZ, 32'768},
        {"watchdog option word", BSP_CFG_OFS0, 0xFFFFFFFFu},
        {"main stack", BSP_CFG_STACK_MAIN_BYTES, 55'296},
        {"heap", BSP_CFG_HEAP_BYTES, 0},
    });
}

}  // namespace
