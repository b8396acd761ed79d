// The periodic timer of the emulated board: the machine's 32768 Hz timer (the S32K timer)
// stands for the AGT counting the 32768 Hz LOCO, and raises the cycle-end event every
// period_counts counts.
#include "emu.h"

namespace {

constexpr uint32_t S32K_TIMER = 0x5002F000u;  // secure alias
constexpr uint32_t TIMER_CTRL = 0x00u;
constexpr uint32_t TIMER_VALUE = 0x04u;
constexpr uint32_t TIMER_RELOAD = 0x08u;
constexpr uint32_t TIMER_INTCLEAR = 0x0Cu;
constexpr uint32_t CTRL_ENABLE = 1u << 0;
constexpr uint32_t CTRL_IRQ = 1u << 3;
constexpr int S32K_TIMER_IRQ = 2;

volatile uint32_t& reg(uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(S32K_TIMER + offset);
}

struct Agt {
    agt_instance_ctrl_t* ctrl;
    timer_cfg_t const* cfg;
    bool cycle_end;
};

Agt g_emu_agt __attribute__((section(".emu_bss")));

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
    // The machine's timer counts 32768 Hz whatever the source divider: only the LOCO source
    // undivided, as configured, is modelled.
    uint32_t counts = p_cfg->period_counts << static_cast<uint32_t>(p_cfg->source_div);
    reg(TIMER_CTRL) = 0;
    reg(TIMER_RELOAD) = counts - 1;
    reg(TIMER_VALUE) = counts - 1;
    emu_line_enable(S32K_TIMER_IRQ);
    emu_slot_enable(p_cfg->cycle_end_irq, p_cfg->cycle_end_ipl);
    return FSP_SUCCESS;
}

fsp_err_t R_AGT_Start(timer_ctrl_t* p_ctrl) {
    if (p_ctrl == nullptr || p_ctrl != g_emu_agt.ctrl) {
        return FSP_ERR_NOT_OPEN;
    }
    reg(TIMER_CTRL) = CTRL_ENABLE | CTRL_IRQ;
    return FSP_SUCCESS;
}

void emu_agt_clock_isr(void) {
    reg(TIMER_INTCLEAR) = 1;
    g_emu_agt.cycle_end = true;
    emu_raise_event(ELC_EVENT_AGT0_INT);
}

void agt_int_isr(void) {
    if (!g_emu_agt.cycle_end || g_emu_agt.cfg == nullptr) {
        return;
    }
    g_emu_agt.cycle_end = false;
    timer_callback_args_t args{};
    args.event = TIMER_EVENT_CYCLE_END;
    args.p_context = g_emu_agt.cfg->p_context;
    g_emu_agt.cfg->p_callback(&args);
}
