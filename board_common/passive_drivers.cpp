// Drivers that every board layer provides the same way: the transfer driver's interface table
// (the sound interface driver opens its channels through it; nothing else calls it) and the
// analog converter's scan-end handler (the converter is configured but never opened).
//
// Contexts: the table's operations are called from R_SSI_Open (main loop); the handler would
// run in the converter's interrupt, which is never enabled.
#include "platform_api.h"

static fsp_err_t transfer_open(transfer_ctrl_t* p_ctrl, transfer_cfg_t const* p_cfg) {
    auto* ctrl = static_cast<dtc_instance_ctrl_t*>(p_ctrl);
    ctrl->open = 1;
    ctrl->p_cfg = p_cfg;
    return FSP_SUCCESS;
}

static fsp_err_t transfer_close(transfer_ctrl_t* p_ctrl) {
    static_cast<dtc_instance_ctrl_t*>(p_ctrl)->open = 0;
    return FSP_SUCCESS;
}

const transfer_api_t g_transfer_on_dtc = {.open = transfer_open, .close = transfer_close};

void adc_scan_end_isr(void) {}
