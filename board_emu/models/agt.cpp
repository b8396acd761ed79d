// The periodic timer of the emulated board: the machine's timer clock (20 MHz) stands for the AGT
// counting the 32768 Hz LOCO and raises the cycle-end event every period_counts counts. A
// period is 999755.9 machine clocks; a remainder carried from period to period keeps the
// average exact. (The machine's own 32 kHz timer runs at 32000 Hz, not 32768 Hz.)
#include "bsp_clock_cfg.h"
#include "driver_callbacks.h"
#include "emu.h"

namespace {

struct Agt {
    agt_instance_ctrl_t* ctrl;
    timer_cfg_t const* cfg;
    bool cycle_end;
    uint64_t clocks_num;  // machine clocks per period x LOCO rate
    uint64_t clock_rem;
};

Agt g_emu_agt __attribute__((section(".emu_bss")));

uint32_t next_period(void) {
    Agt& a = g_emu_agt;
    uint64_t clocks = (a.clocks_num + a.clock_rem) / BSP_CFG_LOCO_HZ;
    a.clock_rem = (a.clocks_num + a.clock_rem) % BSP_CFG_LOCO_HZ;
    return static_cast<uint32_t>(clocks);
}

}  // namespace

fsp_err_t R_AGT_Open(timer_ctrl_t* p_ctrl, timer_cfg_t const* p_cfg) {
    auto* ctrl = static_cast<agt_instance_ctrl_t*>(p_ctrl);
    if (ctrl == nullptr || p_cfg == nullptr || p_cfg->period_counts == 0) {
        return FSP_ERR_ASSERTION;
    }
    if (ctrl->open != 0) {
        return FSP_ERR_ALREADY_OPEN;
    }
    g_emu_agt.ctrl = ctrl;
    g_emu_agt.cfg = p_cfg;
    ctrl->open = 1;
    ctrl->p_cfg = p_cfg;
    // Only the LOCO source is modelled (the one configured).
    uint64_t counts = static_cast<uint64_t>(p_cfg->period_counts)
                      << static_cast<uint32_t>(p_cfg->source_div);
    g_emu_agt.clocks_num = counts * uint64_t{EMU_MACHINE_CLOCK_HZ};
    g_emu_agt.clock_rem = 0;
    emu_slot_enable(p_cfg->cycle_end_irq, p_cfg->cycle_end_ipl);
    return FSP_SUCCESS;
}

fsp_err_t R_AGT_Start(timer_ctrl_t* p_ctrl) {
    if (p_ctrl == nullptr || p_ctrl != g_emu_agt.ctrl) {
        return FSP_ERR_NOT_OPEN;
    }
    uint32_t first = next_period();
    emu_clock_start(EMU_CLOCK_TIMER, first, next_period());
    return FSP_SUCCESS;
}

void emu_agt_restart_period(void) {
    Agt& a = g_emu_agt;
    if (a.cfg == nullptr) {
        return;
    }
    a.clock_rem = 0;
    uint32_t first = next_period();
    emu_clock_start(EMU_CLOCK_TIMER, first, next_period());
}

void emu_agt_clock_isr(void) {
    emu_clock_set_following(EMU_CLOCK_TIMER, next_period());
    g_emu_agt.cycle_end = true;
    emu_raise_event(ELC_EVENT_AGT0_INT);
}

void agt_int_isr(void) {
    if (!g_emu_agt.cycle_end || g_emu_agt.cfg == nullptr) {
        return;
    }
    g_emu_agt.cycle_end = false;
    driver_call_back(g_emu_agt.cfg, TIMER_EVENT_CYCLE_END);
}
