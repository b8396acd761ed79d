// callback: the periodic timer's callback, which walks the LED through the mode's blink
// pattern and turns a noted SW1 press into one step of the operation mode, with lock-out.
//
// Contexts: agt0_callback runs in the timer interrupt (priority 14), called by the driver.
#pragma once

#include "hal_data.h"

void agt0_callback(timer_callback_args_t* p_args);
