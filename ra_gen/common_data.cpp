// The board's configuration records (kept by hand in the form a configuration tool writes
// them): the I/O port instance.
#include "common_data.h"

ioport_instance_ctrl_t g_ioport_ctrl;

const ioport_instance_t g_ioport = {
    .p_ctrl = &g_ioport_ctrl,
    .p_cfg = &g_bsp_pin_cfg,
    .p_api = &g_ioport_on_ioport,
};
