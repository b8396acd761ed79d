// The model of the periodic timer: an AGT channel counting its clock source (the
// 32768 Hz LOCO) and raising its cycle-end event every period_counts counts.
//
// Contexts: the driver operations and interrupt handler from the firmware's execution context;
// the reset from host code of the board (models.h).
#include <string>

#include "board_sim/models/models.h"
#include "board_sim/runner/runner.h"
#include "driver_callbacks.h"
#include "driver_steps.h"

namespace board_sim {
namespace models {
namespace {

// Drives one timer channel from the runner's simulated time. Open validates its arguments through
// the shared driver steps, stores the configuration and enables the interrupt slot with the
// control block as owner. Start then begins a chain of ticks in which each one schedules the next.
// A tick leaves a request that the interrupt handler takes before it calls the firmware's
// callback.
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

// Multiplies before dividing and counts from the start, so each tick is off by less than 1 ns.
// With 328 counts at 32768 Hz, ticks 1 and 2 come 10009765 and 20019531 ns after the start, where
// adding the rounded period twice would give 20019530.
ns_t tick_time(std::uint64_t k) {
    const Agt& a = agt();
    return a.started_at +
           static_cast<ns_t>(static_cast<unsigned __int128>(k) * a.counts * kNsPerS / a.count_hz);
}

void schedule_tick() {
    Agt& a = agt();
    runner::schedule_at(tick_time(a.ticks + 1), [] {
        Agt& t = agt();
        t.ticks++;
        t.cycle_end = true;
        runner::raise_event(ELC_EVENT_AGT0_INT);
        // The tick count has already gone up, so this schedules the following tick.
        schedule_tick();
    });
}

std::uint64_t source_hz(agt_clock_t clock) {
    switch (clock) {
        case AGT_CLOCK_LOCO:
            return runner::clocks().loco_hz;
        case AGT_CLOCK_SUBCLOCK:
            return runner::clocks().sosc_hz;
        case AGT_CLOCK_PCLKB:
            return runner::clocks().pclkb_hz;
    }
    // A clock source outside the cases gives rate 0, which open refuses.
    return 0;
}

}  // namespace

void agt_reset() {
    agt() = Agt{};
}

}  // namespace models
}  // namespace board_sim

namespace runner = board_sim::runner;

using board_sim::models::agt;

fsp_err_t R_AGT_Open(timer_ctrl_t* p_ctrl, timer_cfg_t const* p_cfg) {
    using namespace board_sim::models;
    const runner::DriverCall call;
    auto* ctrl = static_cast<agt_instance_ctrl_t*>(p_ctrl);
    if (const fsp_err_t err = driver_check_open(ctrl, p_cfg); err != FSP_SUCCESS) {
        return err;
    }
    const auto* ext = static_cast<const agt_extended_cfg_t*>(p_cfg->p_extend);
    Agt& a = agt();
    a.count_hz = source_hz(ext->count_source) >> static_cast<unsigned>(p_cfg->source_div);
    a.counts = p_cfg->period_counts;
    if (a.count_hz == 0 || a.counts == 0 || p_cfg->mode != TIMER_MODE_PERIODIC ||
        p_cfg->channel != 0) {
        return FSP_ERR_INVALID_ARGUMENT;
    }
    a.ctrl = ctrl;
    a.cfg = p_cfg;
    mark_open(ctrl, p_cfg);
    runner::irq_enable(p_cfg->cycle_end_irq, p_cfg->cycle_end_ipl, ctrl);
    board_sim::ns_t period =
        static_cast<board_sim::ns_t>(a.counts * board_sim::kNsPerS / a.count_hz);
    runner::log_event("timer", std::to_string(period) + " ns");
    return FSP_SUCCESS;
}

fsp_err_t R_AGT_Start(timer_ctrl_t* p_ctrl) {
    using namespace board_sim::models;
    const runner::DriverCall call;
    Agt& a = agt();
    if (p_ctrl == nullptr || p_ctrl != a.ctrl) {
        return FSP_ERR_NOT_OPEN;
    }
    a.started_at = runner::now();
    a.ticks = 0;
    schedule_tick();
    return FSP_SUCCESS;
}

void agt_int_isr(void) {
    using namespace board_sim::models;
    Agt& a = agt();
    if (!take_request(a.ctrl, a.cycle_end)) {
        return;
    }
    driver_call_back(a.cfg, TIMER_EVENT_CYCLE_END);
}
