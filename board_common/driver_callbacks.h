// How every board's drivers call the firmware back, written once for all of them: the
// callback an open instance's configuration names, if it names one, with the arguments of one
// event (the console UART's with its byte, the sound interface's, the periodic timer's cycle
// end). Without a configuration or a callback nothing is called.
//
// Contexts: the boards' interrupt handlers (the firmware's interrupt context).
#pragma once

#include <cstdint>

#include "platform_api.h"

inline void driver_call_back(const uart_cfg_t* cfg, uart_event_t event, uint32_t data) {
    if (cfg == nullptr || cfg->p_callback == nullptr) {
        return;
    }
    uart_callback_args_t args{};
    args.channel = cfg->channel;
    args.event = event;
    args.data = data;
    args.p_context = cfg->p_context;
    cfg->p_callback(&args);
}

inline void driver_call_back(const i2s_cfg_t* cfg, i2s_event_t event) {
    if (cfg == nullptr || cfg->p_callback == nullptr) {
        return;
    }
    i2s_callback_args_t args{};
    args.p_context = cfg->p_context;
    args.event = event;
    cfg->p_callback(&args);
}

inline void driver_call_back(const timer_cfg_t* cfg, timer_event_t event) {
    if (cfg == nullptr || cfg->p_callback == nullptr) {
        return;
    }
    timer_callback_args_t args{};
    args.p_context = cfg->p_context;
    args.event = event;
    args.capture = 0;
    cfg->p_callback(&args);
}
