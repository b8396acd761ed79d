// Steps every driver operation of the models makes alike, besides the argument checks every
// board makes (board_common/driver_checks.h): marking the instance open, and the start of an
// interrupt handler, which serves a request only if the running slot belongs to the model's
// open instance.
//
// Contexts: the models' driver operations and interrupt handlers (the firmware's context).
#pragma once

#include "board_sim/runner/runner.h"
#include "driver_checks.h"

namespace board_sim::models {

template <typename Ctrl, typename Cfg>
void mark_open(Ctrl* ctrl, const Cfg* cfg) {
    ctrl->open = 1;
    ctrl->p_cfg = cfg;
}

// A handler's request: taken (and cleared) if the running slot belongs to `owner` (an open
// instance) and the model has the request standing.
inline bool take_request(const void* owner, bool& request) {
    if (owner == nullptr || runner::irq_owner(runner::current_irq()) != owner || !request) {
        return false;
    }
    request = false;
    return true;
}

}  // namespace board_sim::models
