// The periodic timer of the board model: an AGT channel counting its clock source (the
// 32768 Hz LOCO) and raising its cycle-end event every period_counts counts.
#include <string>

#include "board_internal.h"
#include "bsp_clock_cfg.h"

namespace simboard {
namespace detail {
namespace {

// Models one timer with a single static instance that the open, start and interrupt paths share.
// Opening checks and stores the configuration, and starting fixes the time origin and schedules
// the first tick. From then on each tick sets a request flag, raises the event and schedules its
// successor. The interrupt handler consumes the flag and calls the configured callback. Opening
// has to come first, since starting accepts only the control block that opening stored.
struct Agt {
    agt_instance_ctrl_t* ctrl = nullptr;
    timer_cfg_t const* cfg = nullptr;
    std::uint64_t count_hz = 0;
    std::uint64_t counts = 0;  // source clocks per period
    ns_t started_at = 0;
    std::uint64_t ticks = 0;
    bool cycle_end = false;
};

Agt& agt() {
    static Agt a;
    return a;
}

// Computed from the start time rather than by adding periods, so rounding down never builds up.
// With 33 counts at 32768 Hz, tick 1 falls at 1007080 ns and tick 100 at 100708007 ns, not
// 100708000. The product is 128 bits wide because 64 bits would overflow after about 6.5 days at
// that rate.
ns_t tick_time(std::uint64_t k) {
    const Agt& a = agt();
    return a.started_at +
           static_cast<ns_t>(static_cast<unsigned __int128>(k) * a.counts * NS_PER_S / a.count_hz);
}

void schedule_tick() {
    Agt& a = agt();
    schedule_at(tick_time(a.ticks + 1), [] {
        Agt& t = agt();
        t.ticks++;
        // Set before the event is raised, so the handler finds the request standing. Being a
        // single flag, it merges ticks that pass before the handler runs into one callback.
        t.cycle_end = true;
        raise_event(ELC_EVENT_AGT0_INT);
        schedule_tick();
    });
}

std::uint64_t source_hz(agt_clock_t clock) {
    switch (clock) {
        case AGT_CLOCK_LOCO:
            return BSP_CFG_LOCO_HZ;
        case AGT_CLOCK_SUBCLOCK:
            return BSP_CFG_SOSC_HZ;
        case AGT_CLOCK_PCLKB:
            return BSP_CFG_PCLKB_HZ;
    }
    return 0;
}

}  // namespace

void agt_reset() {
    agt() = Agt{};
}

}  // namespace detail
}  // namespace simboard

using simboard::detail::agt;

fsp_err_t R_AGT_Open(timer_ctrl_t* p_ctrl, timer_cfg_t const* p_cfg) {
    using namespace simboard::detail;
    const DriverCall call;
    auto* ctrl = static_cast<agt_instance_ctrl_t*>(p_ctrl);
    if (ctrl == nullptr || p_cfg == nullptr || p_cfg->p_extend == nullptr) {
        return FSP_ERR_ASSERTION;
    }
    if (ctrl->open != 0) {
        return FSP_ERR_ALREADY_OPEN;
    }
    const auto* ext = static_cast<const agt_extended_cfg_t*>(p_cfg->p_extend);
    Agt& a = agt();
    // The divider is applied as a shift: 3 turns 32768 Hz into 4096 Hz.
    a.count_hz = source_hz(ext->count_source) >> static_cast<unsigned>(p_cfg->source_div);
    a.counts = p_cfg->period_counts;
    if (a.count_hz == 0 || a.counts == 0 || p_cfg->mode != TIMER_MODE_PERIODIC ||
        p_cfg->channel != 0) {
        return FSP_ERR_INVALID_ARGUMENT;
    }
    a.ctrl = ctrl;
    a.cfg = p_cfg;
    ctrl->open = 1;
    ctrl->p_cfg = p_cfg;
    irq_enable(p_cfg->cycle_end_irq, p_cfg->cycle_end_ipl, ctrl);
    simboard::ns_t period = static_cast<simboard::ns_t>(a.counts * simboard::NS_PER_S / a.count_hz);
    log_event("timer", std::to_string(period) + " ns");
    return FSP_SUCCESS;
}

fsp_err_t R_AGT_Start(timer_ctrl_t* p_ctrl) {
    using namespace simboard::detail;
    const DriverCall call;
    Agt& a = agt();
    // The null test matters before any open, when the stored pointer is null too and would match.
    if (p_ctrl == nullptr || p_ctrl != a.ctrl) {
        return FSP_ERR_NOT_OPEN;
    }
    a.started_at = now();
    a.ticks = 0;
    schedule_tick();
    return FSP_SUCCESS;
}

void agt_int_isr(void) {
    using namespace simboard::detail;
    Agt& a = agt();
    if (a.ctrl == nullptr || irq_owner(current_irq()) != a.ctrl || !a.cycle_end) {
        return;
    }
    a.cycle_end = false;
    if (a.cfg->p_callback == nullptr) {
        return;
    }
    timer_callback_args_t args{};
    args.p_context = a.cfg->p_context;
    args.event = TIMER_EVENT_CYCLE_END;
    args.capture = 0;
    a.cfg->p_callback(&args);
}
