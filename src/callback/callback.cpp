// callback: LED pattern walk and SW1 mode stepping, once per timer period.
#include "callback.h"

#include "korva.h"

constexpr uint16_t CALLBACK_LED_BIT = 1u << 6;  // port 1 pin 6
constexpr int CALLBACK_SW_LOCKOUT_TICKS = 3;
constexpr uint32_t CALLBACK_MODE_COUNT = 10;

void agt0_callback(timer_callback_args_t* p_args) {
    if (p_args->event != TIMER_EVENT_CYCLE_END) {
        return;
    }

    if ((g_led_pattern_index & g_led_pattern) != 0) {
        R_PORT1->PODR = static_cast<uint16_t>(R_PORT1->PODR | CALLBACK_LED_BIT);
    } else {
        R_PORT1->PODR = static_cast<uint16_t>(R_PORT1->PODR & ~CALLBACK_LED_BIT);
    }

    uint32_t index = g_led_pattern_index;
    g_led_pattern_index = (index == 0 || (index & 0x80000000u) != 0) ? 1u : index << 1;

    if (g_sw_cancel != 0) {
        g_sw_cancel = g_sw_cancel - 1;
        g_sw_push = false;
        return;
    }
    if (g_sw_push) {
        g_sw_push = false;
        uint32_t next = g_sw_state + 1;
        g_sw_state = next > CALLBACK_MODE_COUNT - 1 ? 0 : next;
        g_sw_cancel = CALLBACK_SW_LOCKOUT_TICKS;
    }
}
