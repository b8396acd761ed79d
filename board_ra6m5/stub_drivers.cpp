// Stand-in drivers for the RA6M5 image, which is linked only to check the memory map: every
// operation succeeds and does nothing. A build for the board links the chip maker's drivers
// and board support instead (docs/arm.md).
#include "platform_api.h"
#include "startup.h"

fsp_err_t R_SCI_UART_Open(uart_ctrl_t*, uart_cfg_t const*) {
    return FSP_SUCCESS;
}
fsp_err_t R_SCI_UART_Read(uart_ctrl_t*, uint8_t*, uint32_t) {
    return FSP_SUCCESS;
}
fsp_err_t R_SCI_UART_Write(uart_ctrl_t*, uint8_t const*, uint32_t) {
    return FSP_SUCCESS;
}
fsp_err_t R_AGT_Open(timer_ctrl_t*, timer_cfg_t const*) {
    return FSP_SUCCESS;
}
fsp_err_t R_AGT_Start(timer_ctrl_t*) {
    return FSP_SUCCESS;
}
fsp_err_t R_SSI_Open(i2s_ctrl_t*, i2s_cfg_t const*) {
    return FSP_SUCCESS;
}
fsp_err_t R_SSI_WriteRead(i2s_ctrl_t*, void const*, void*, uint32_t) {
    return FSP_SUCCESS;
}
fsp_err_t R_IOPORT_Open(ioport_ctrl_t*, ioport_cfg_t const*) {
    return FSP_SUCCESS;
}

static fsp_err_t ioport_open(ioport_ctrl_t* p_ctrl, ioport_cfg_t const* p_cfg) {
    return R_IOPORT_Open(p_ctrl, p_cfg);
}
const ioport_api_t g_ioport_on_ioport = {.open = ioport_open};

void ssi_txi_isr(void) {}
void ssi_rxi_isr(void) {}
void ssi_int_isr(void) {}
void sci_uart_rxi_isr(void) {}
void sci_uart_txi_isr(void) {}
void sci_uart_tei_isr(void) {}
void sci_uart_eri_isr(void) {}
void agt_int_isr(void) {}

void emu_board_start(void) {}
void emu_icu_link(void) {}
void emu_fault(void) {
    while (true) {
    }
}
