// korva: sample rings, ring positions, codec frame exchange and board bring-up.
#include "korva.h"

#include <atomic>
#include <bit>

// ---- Rings and shared globals ------------------------------------------------------------

// The rings are not placed by the linker: they are fixed blocks at the top of SRAM.
PCM_float* g_pcm0 = static_cast<PCM_float*>(BSP_SRAM_ADDRESS(KORVA_PCM0_ADDRESS));
PCM_float* g_pcm1 = static_cast<PCM_float*>(BSP_SRAM_ADDRESS(KORVA_PCM1_ADDRESS));
volatile int g_input_index;
volatile int g_output_index;

int32_t g_stream_tx_buf[2][KORVA_HALF_WORDS];
int32_t g_stream_rx_buf[2][KORVA_HALF_WORDS];
volatile uint32_t g_buffer_index;
volatile bool g_i2s_streaming_ready;
PCM_float g_zero_data;

volatile uint32_t g_sw_state;
volatile bool g_sw_push;
int g_sw_cancel;
volatile uint32_t g_led_pattern;
volatile uint32_t g_led_pattern_index;
volatile uint16_t g_ad_val[3] = {2048, 2048, 2048};

// ---- Ring positions ----------------------------------------------------------------------

// Positions within one ring length of the ring cost one addition or subtraction; only values
// further out need a division.
static int korva_ring_position(int n) {
    if (n >= 0 && n < PCM_RING_LENGTH) {
        return n;
    }
    if (n < 0) {
        // n + 57344 cannot overflow for a negative n.
        int t = n + PCM_RING_LENGTH;
        if (t >= 0) {
            return t;
        }
        int r = t % PCM_RING_LENGTH;
        return r < 0 ? r + PCM_RING_LENGTH : r;
    }
    // n - 57344 cannot overflow for n >= 57344.
    int t = n - PCM_RING_LENGTH;
    if (t < PCM_RING_LENGTH) {
        return t;
    }
    return t % PCM_RING_LENGTH;
}

int korva_input_index(int n) {
    return korva_ring_position(n);
}

int korva_output_index(int n) {
    return korva_ring_position(n);
}

int korva_input_index_diff(int n, int m) {
    if (n < 0 || n >= PCM_RING_LENGTH) {
        n = korva_input_index(n);
    }
    if (m < 0 || m >= PCM_RING_LENGTH) {
        m = korva_input_index(m);
    }
    int d = m - n;
    if (d > PCM_RING_LENGTH / 2 - 1) {
        d = d - PCM_RING_LENGTH;
    } else if (d < -(PCM_RING_LENGTH / 2 - 1)) {
        d = d + PCM_RING_LENGTH;
    }
    return d;
}

// ---- Codec frame exchange ----------------------------------------------------------------

// 8388609 x 256: one step above 2^31, so an input code is divided by 8388609, rounded once.
constexpr float KORVA_INPUT_DIVISOR = std::bit_cast<float>(0x4F000001u);
static_assert(KORVA_INPUT_DIVISOR == 2147483904.0f);

// 24-bit code of an output sample. In range, (x + 1) x 2^23 rounded, minus 2^23; beyond the
// convertible range it saturates to the nearest code, and a NaN sends silence.
static int32_t korva_output_code(float x) {
    float s = ((x + 1.0f) * 0.5f) * 16777216.0f;
    if (s >= 0.0f && s <= 16777214.0f) {
        float t = s + 0.5f;
        return (static_cast<int>(t) - 8388608) & 0xFFFFFF;
    }
    if (s > 16777214.0f) {
        return 0x7FFFFF;
    }
    if (s < 0.0f) {
        return 0x800000;
    }
    return 0;
}

void korva_write_read(void) {
    // The hand-over comes first, so the driver is re-armed at once.
    uint32_t h = g_buffer_index;
    fsp_err_t err = R_SSI_WriteRead(&g_i2s0_ctrl, g_stream_tx_buf[h], g_stream_rx_buf[h],
                                    KORVA_HALF_WORDS * sizeof(int32_t));
    if (err == FSP_SUCCESS) {
        g_buffer_index = 1 - g_buffer_index;
    }

    // Convert the other half while the hardware moves this one.
    uint32_t c = g_buffer_index;
    for (int k = 0; k < KORVA_FRAMES_PER_EXCHANGE; k++) {
        g_stream_tx_buf[c][2 * k] = korva_output_code(g_pcm1[g_output_index].ch0);
        g_stream_tx_buf[c][2 * k + 1] = 0;
        int next = g_output_index + 1;
        g_output_index = next >= PCM_RING_LENGTH ? 0 : next;
    }
    for (int k = 0; k < KORVA_FRAMES_PER_EXCHANGE; k++) {
        uint32_t w = static_cast<uint32_t>(g_stream_rx_buf[c][2 * k]);
        int32_t v = static_cast<int32_t>(w << 8);
        g_pcm0[g_input_index].ch0 = static_cast<float>(v) / KORVA_INPUT_DIVISOR;
        int next = g_input_index + 1;
        // The sample is stored before the position that hands it to the main loop is
        // published: the ring is not volatile, so without the fence the compiler may move the
        // store past the index (link-time optimisation sees both sides). It emits no code.
        std::atomic_signal_fence(std::memory_order_release);
        g_input_index = next >= PCM_RING_LENGTH ? 0 : next;
    }
}

void i2s_callback(i2s_callback_args_t* p_args) {
    i2s_event_t event = p_args->event;
    if ((event == I2S_EVENT_IDLE || event == I2S_EVENT_TX_EMPTY) && g_i2s_streaming_ready) {
        korva_write_read();
    }
}

// ---- Board bring-up ----------------------------------------------------------------------

void korva_init(void) {
    int i;
    int j;

    // The control line is held low while the data is cleared.
    R_PORT11->PODR = static_cast<uint16_t>(R_PORT11->PODR & ~KORVA_CTRL_BIT);
    R_PORT11->PDR = static_cast<uint16_t>(R_PORT11->PDR | KORVA_CTRL_BIT);

    g_zero_data.ch0 = 0.0f;
    for (i = 0; i < PCM_RING_LENGTH; i++) {
        g_pcm0[i] = g_zero_data;
    }
    for (i = 0; i < PCM_RING_LENGTH; i++) {
        g_pcm1[i] = g_zero_data;
    }
    for (i = 0; i < 2; i++) {
        for (j = 0; j < KORVA_HALF_WORDS; j++) {
            g_stream_tx_buf[i][j] = 0;
            g_stream_rx_buf[i][j] = 0;
        }
    }

    R_PORT11->PODR = static_cast<uint16_t>(R_PORT11->PODR | KORVA_CTRL_BIT);

    // A fixed busy delay: a volatile counter, no timer.
    volatile int x = 0;
    while (x < KORVA_BUSY_DELAY_ITERATIONS) {
        x = x + 1;
    }

    R_AGT_Open(&g_agt0_ctrl, &g_agt0_cfg);
    R_AGT_Start(&g_agt0_ctrl);

    R_PORT1->PODR = static_cast<uint16_t>(R_PORT1->PODR & ~KORVA_LED_BIT);
    R_PORT1->PDR = static_cast<uint16_t>(R_PORT1->PDR | KORVA_LED_BIT);
}

int korva_start(void) {
    fsp_err_t err = R_SSI_Open(&g_i2s0_ctrl, &g_i2s0_cfg);
    if (err != FSP_SUCCESS) {
        return 1;
    }
    g_i2s_streaming_ready = true;
    korva_write_read();
    // The first hand-over starts the stream; had it failed, no stream event would ever come
    // and the board would run silent. The half to hand over moves on only when it succeeded.
    if (g_buffer_index == 0) {
        g_i2s_streaming_ready = false;
        return 1;
    }
    return 0;
}
