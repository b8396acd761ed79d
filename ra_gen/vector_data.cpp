// Configuration data of the board, read by its drivers: the event linked to each of the 96
// interrupt slots and its handler. Slots 9 to 95 have no event and no handler.
#include "vector_data.h"

const fsp_vector_t g_vector_table[BSP_ICU_VECTOR_MAX_ENTRIES] = {
    ssi_txi_isr,       // 0: SSI0 TXI
    ssi_rxi_isr,       // 1: SSI0 RXI
    ssi_int_isr,       // 2: SSI0 INT
    sci_uart_rxi_isr,  // 3: SCI9 RXI
    sci_uart_txi_isr,  // 4: SCI9 TXI
    sci_uart_tei_isr,  // 5: SCI9 TEI
    sci_uart_eri_isr,  // 6: SCI9 ERI
    adc_scan_end_isr,  // 7: ADC0 scan end
    agt_int_isr,       // 8: AGT0
};

const elc_event_t g_interrupt_event_link_select[BSP_ICU_VECTOR_MAX_ENTRIES] = {
    ELC_EVENT_SSI0_TXI,       // 0
    ELC_EVENT_SSI0_RXI,       // 1
    ELC_EVENT_SSI0_INT,       // 2
    ELC_EVENT_SCI9_RXI,       // 3
    ELC_EVENT_SCI9_TXI,       // 4
    ELC_EVENT_SCI9_TEI,       // 5
    ELC_EVENT_SCI9_ERI,       // 6
    ELC_EVENT_ADC0_SCAN_END,  // 7
    ELC_EVENT_AGT0_INT,       // 8
};
static_assert(SSI0_TXI_IRQn == 0 && AGT0_INT_IRQn == 8, "the tables above list slots 0 to 8");
