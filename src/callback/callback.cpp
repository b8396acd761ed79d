// callback: LED pattern walk and SW1 mode stepping, once per timer period.
#include "callback.h"

#include "korva.h"

// A step sets the count to 3; the next three ticks discard presses while it falls to 0, and the
// fourth can step again.
constexpr int CALLBACK_SW_LOCKOUT_TICKS = 3;

void agt0_callback(timer_callback_args_t* p_args) {
    if (p_args->event != TIMER_EVENT_CYCLE_END) {
        return;
    }

    if ((g_led_pattern_index & g_led_pattern) != 0) {
        R_PORT1->PODR = static_cast<uint16_t>(R_PORT1->PODR | KORVA_LED_BIT);
    } else {
        R_PORT1->PODR = static_cast<uint16_t>(R_PORT1->PODR & ~KORVA_LED_BIT);
    }

    uint32_t index = g_led_pattern_index;
    // The single bit moves up once per tick and returns to bit 0 after bit 31, a 32-tick cycle. A
    // zero index starts it at 1.
    g_led_pattern_index = (index == 0 || (index & 0x80000000u) != 0) ? 1u : index << 1;

    if (g_sw_cancel != 0) {
        g_sw_cancel = g_sw_cancel - 1;
        g_sw_push = false;
        return;
    }
    if (g_sw_push) {
        g_sw_push = false;
        uint32_t next = g_sw_state + 1;
        g_sw_state = next > KORVA_MODE_COUNT - 1 ? 0 : next;
        g_sw_cancel = CALLBACK_SW_LOCKOUT_TICKS;
    }
}
