// The analog converter: the configuration carries unit 0, which the firmware never opens.
//
// Contexts: types only.
#pragma once

#include "platform/common.h"

// Control block of one converter unit; zero-initialised, owned by the driver.
typedef struct st_adc_instance_ctrl {
    uint32_t open;
} adc_instance_ctrl_t;
