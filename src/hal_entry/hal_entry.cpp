// hal_entry: start-up text, stream start, the main loop with its block, mode-change, key,
// adjust and SW1 steps, and the start-up hook.
#include "hal_entry.h"

#include <atomic>

#include "korva.h"
#include "sci.h"
#include "sound_effect.h"

namespace {

// Mode n blinks n times per cycle: n one-bits in alternate positions from bit 0.
constexpr uint32_t led_pattern_of(uint32_t n) {
    return ((1u << (2 * n)) - 1u) / 3u;
}

}  // namespace

constexpr operation_mode g_modes[KORVA_MODE_COUNT] = {
    {nullptr, nullptr, "\nOperation mode(0) -> Thru\n", led_pattern_of(0)},
    {delay, nullptr, "\nOperation mode(1) -> Delay\n", led_pattern_of(1)},
    {reverb, nullptr, "\nOperation mode(2) -> Reverb\n", led_pattern_of(2)},
    {distortion, nullptr, "\nOperation mode(3) -> Distortion\n", led_pattern_of(3)},
    {wah, wah_reset_phase, "\nOperation mode(4) -> Wah\n", led_pattern_of(4)},
    {tremolo, tremolo_reset_phase, "\nOperation mode(5) -> Tremolo\n", led_pattern_of(5)},
    {vibrart, vibrart_reset_phase, "\nOperation mode(6) -> Vibrart\n", led_pattern_of(6)},
    {chorus, chorus_reset_phase, "\nOperation mode(7) -> Chorus\n", led_pattern_of(7)},
    {flanger, flanger_reset_phase, "\nOperation mode(8) -> Flanger\n", led_pattern_of(8)},
    {radio_voice, nullptr, "\nOperation mode(9) -> Radio_voice\n", led_pattern_of(9)},
};
static_assert(led_pattern_of(3) == 0x15 && led_pattern_of(9) == 0x15555);

namespace {

// A key and what it does: a mode digit, a parameter step, or the status line.
struct key_action {
    uint8_t key;
    int8_t parameter;  // 0 .. 2, or -1 for no step
    int16_t step;
};

constexpr key_action g_step_keys[18] = {
    {'q', 0, -100}, {'a', 0, -10}, {'z', 0, -1}, {'w', 0, +100}, {'s', 0, +10}, {'x', 0, +1},
    {'e', 1, -100}, {'d', 1, -10}, {'c', 1, -1}, {'r', 1, +100}, {'f', 1, +10}, {'v', 1, +1},
    {'t', 2, -100}, {'g', 2, -10}, {'b', 2, -1}, {'y', 2, +100}, {'h', 2, +10}, {'n', 2, +1},
};

constexpr int16_t PARAM_MAX = 4095;

void print_startup_text(void) {
    sci_write_str("\n");
    sci_write_str("korva_fx audio effects firmware, keys below.\n");
    sci_write_str("KORVA sample program for (LARKSPUR).\n\n");
    sci_write_str("COMMAND USAGE:\n");
    sci_write_str("  SW1: Operation mode change\n");
    sci_write_str("  0-9: Operation mode change\n");
    sci_write_str("  q,a,z: Volume1 down (q:100, a:10, z:1)\n");
    sci_write_str("  w,s,x: Volume1 up   (w:100, s:10, x:1)\n");
    sci_write_str("  e,d,c: Volume2 down (e:100, d:10, c:1)\n");
    sci_write_str("  r,f,v: Volume2 up   (r:100, f:10, v:1)\n");
    sci_write_str("  t,g,b: Volume3 down (t:100, g:10, b:1)\n");
    sci_write_str("  y,h,n: Volume3 up   (y:100, h:10, n:1)\n");
    sci_write_str("  p: print current status\n");
    sci_write_str("\n>");
}

void print_status(void) {
    sci_write_str("\nvolume(0, 1, 2) = (");
    sci_write_uint16(g_ad_val[0]);
    sci_write_str(", ");
    sci_write_uint16(g_ad_val[1]);
    sci_write_str(", ");
    sci_write_uint16(g_ad_val[2]);
    sci_write_str(") sw = ");
    sci_write_uint32(g_sw_state);
    sci_write_str("\n\n>");
}

// Key step: one byte, echoed and acted on if it is a key; anything else is ignored.
void key_step(int16_t volume_up_down[3]) {
    uint8_t xc = sci_read_char();
    if (xc == SCI_NO_DATA) {
        return;
    }
    if (xc >= '0' && xc <= '9') {
        sci_write_char(xc);
        g_sw_state = static_cast<uint32_t>(xc - '0');
        return;
    }
    if (xc == 'p') {
        sci_write_char(xc);
        print_status();
        return;
    }
    for (const key_action& action : g_step_keys) {
        if (action.key == xc) {
            sci_write_char(xc);
            volume_up_down[action.parameter] = action.step;
            return;
        }
    }
}

// Adjust step: applies each pending step, clamped to 0 .. 4095, and reports it.
void adjust_step(int16_t volume_up_down[3]) {
    for (int i = 0; i < 3; i++) {
        if (volume_up_down[i] == 0) {
            continue;
        }
        sci_write_str("\nvolume(");
        sci_write_uint8(static_cast<uint8_t>(i));
        sci_write_str(") ");
        if (volume_up_down[i] > 0) {
            sci_write_str("+");
        }
        sci_write_int16(volume_up_down[i]);
        int sum = volume_up_down[i] + g_ad_val[i];
        g_ad_val[i] = static_cast<uint16_t>(sum < 0 ? 0 : (sum > PARAM_MAX ? PARAM_MAX : sum));
        volume_up_down[i] = 0;
        sci_write_str(" -> ");
        sci_write_uint16(g_ad_val[i]);
        sci_write_str("\n");
        sci_write_str("\n\n>");
    }
}

// SW1 poll: the pass's one touch of the hardware; only ever sets the flag.
void sw1_poll(void) {
    uint16_t pidr = R_PORT1->PIDR;
    if ((pidr & KORVA_SW1_BIT) == 0) {
        g_sw_push = true;
    }
}

}  // namespace

void hal_entry(void) {
    int offset;
    const int data_handling_size = KORVA_BLOCK_LENGTH;
    uint32_t local_sw_state;
    int ret;
    int16_t volume_up_down[3] = {0, 0, 0};

    sci_init();
    print_startup_text();

    g_input_index = 0;
    g_output_index = korva_output_index(-KORVA_OUTPUT_LAG);

    korva_init();
    ret = korva_start();
    if (ret != 0) {
        sci_write_str("\n\n");
        sci_write_str("KORVA board cannot initialize.\n\n");
        sci_write_str("Please check board connection.\n\n");
        sci_write_str("Program operation stopped.\n");
        while (true) {
            __NOP();
        }
    }

    offset = 0;
    local_sw_state = g_sw_state;

    while (true) {
        // Block step: a block is ready once the input has run more than a block beyond it.
        if (korva_input_index_diff(offset, g_input_index) > data_handling_size) {
            // The block's samples are read only after the position that delivered them: the
            // fence keeps the compiler from moving ring loads before the index load.
            std::atomic_signal_fence(std::memory_order_acquire);
            effect_fn effect = g_modes[local_sw_state].effect;
            if (effect == nullptr) {
                for (int i = 0; i < data_handling_size; i++) {
                    g_pcm1[offset + i] = g_pcm0[offset + i];
                }
            } else {
                effect(offset, data_handling_size);
            }
            offset = offset + data_handling_size;
            if (offset >= PCM_RING_LENGTH) {
                offset = offset - PCM_RING_LENGTH;
            }
        }

        // Mode-change step.
        if (g_sw_state != local_sw_state) {
            local_sw_state = g_sw_state;
            sci_write_str(g_modes[local_sw_state].message);
            g_led_pattern = g_modes[local_sw_state].led_pattern;
            sci_write_str("\n>");
        }

        key_step(volume_up_down);
        adjust_step(volume_up_down);
        sw1_poll();
    }
}

void R_BSP_WarmStart(bsp_warm_start_event_t event) {
    if (event == BSP_WARM_START_POST_C) {
        R_IOPORT_Open(&g_ioport_ctrl, g_ioport.p_cfg);
    }
}
