// Steps every driver operation of the models makes alike: the checks an Open makes before it
// touches its peripheral, marking the instance open, and the start of an interrupt handler,
// which serves a request only if the running slot belongs to the model's open instance.
//
// Contexts: the models' driver operations and interrupt handlers (the firmware's context).
#pragma once

#include "board_sim/runner/runner.h"

namespace simboard::models {

// An Open's first checks: instance and configuration (with its extension) given, not open yet.
template <typename Ctrl, typename Cfg>
fsp_err_t check_open(const Ctrl* ctrl, const Cfg* cfg) {
    if (ctrl == nullptr || cfg == nullptr || cfg->p_extend == nullptr) {
        return FSP_ERR_ASSERTION;
    }
    if (ctrl->open != 0) {
        return FSP_ERR_ALREADY_OPEN;
    }
    return FSP_SUCCESS;
}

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

}  // namespace simboard::models
