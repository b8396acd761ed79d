// CPU-load benchmark on the emulated board: the firmware's own block work, mode by mode,
// over a test signal, timed in instructions. Run with -icount shift=0, where the machine's
// 20 MHz timer advances once per 50 instructions.
#include "emu.h"
#include "korva.h"
#include "sound_effect.h"

namespace {

constexpr uint32_t TIMER1 = 0x50001000u;  // secure alias of the machine's timer 1
constexpr uint32_t INSTRUCTIONS_PER_TICK = 50;
constexpr uint32_t BUDGET_CYCLES = 533333;  // 128 samples at 48 kHz on a 200 MHz core
constexpr int BLOCK = 128;
constexpr int BLOCKS = 1500;  // 4 s of signal per mode

volatile uint32_t& reg(uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(TIMER1 + offset);
}

uint32_t now_ticks(void) {
    return reg(0x04);
}

typedef void (*effect_fn)(int offset, int data_handling_size);

// The Thru copy of the main loop's block step.
void thru(int offset, int data_handling_size) {
    for (int i = 0; i < data_handling_size; i++) {
        g_pcm1[offset + i] = g_pcm0[offset + i];
    }
}

struct mode_entry {
    const char* name;
    effect_fn fn;
};

constexpr mode_entry MODES[10] = {
    {"Thru", thru},       {"Delay", delay},
    {"Reverb", reverb},   {"Distortion", distortion},
    {"Wah", wah},         {"Tremolo", tremolo},
    {"Vibrart", vibrart}, {"Chorus", chorus},
    {"Flanger", flanger}, {"Radio_voice", radio_voice},
};

int g_console = -1;

void put(const char* s) {
    uint32_t n = 0;
    while (s[n] != '\0') {
        n++;
    }
    emu_host_write(g_console, s, n);
}

void put_uint(uint32_t v, int width) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int pad = n; pad < width; pad++) {
        put(" ");
    }
    char out[12];
    int k = 0;
    while (n > 0) {
        out[k++] = digits[--n];
    }
    out[k] = '\0';
    put(out);
}

// The test signal: a sine-like triangle sweep plus a little noise, as the exchange would
// store it (about +-0.7 of full scale).
uint32_t g_noise = 12345u;
int g_phase = 0;

float signal_sample(int n) {
    g_noise = g_noise * 1664525u + 1013904223u;
    g_phase = (g_phase + 40 + (n / 4800) * 20) % 96000;
    int tri = g_phase < 48000 ? g_phase - 24000 : 72000 - g_phase;
    float noise = static_cast<float>(static_cast<int32_t>(g_noise) >> 8) / 8388608.0f;
    return static_cast<float>(tri) / 36000.0f + noise * 0.05f;
}

}  // namespace

void emu_board_start(void) {
    g_console = emu_host_open(":tt", "w");
}

int main(void) {
    reg(0x00) = 0;
    reg(0x08) = 0xFFFFFFFFu;
    reg(0x04) = 0xFFFFFFFFu;
    reg(0x00) = 1;

    for (int i = 0; i < PCM_RING_LENGTH; i++) {
        g_pcm0[i].ch0 = 0.0f;
        g_pcm1[i].ch0 = 0.0f;
    }

    put("mode  name          worst instr   mean instr   budget cycles   worst/budget\n");
    bool over = false;
    for (int m = 0; m < 10; m++) {
        int offset = 0;
        uint64_t total = 0;
        uint32_t worst = 0;
        int n = 0;
        for (int b = 0; b < BLOCKS; b++) {
            for (int i = 0; i < BLOCK; i++) {
                g_pcm0[offset + i].ch0 = signal_sample(n++);
            }
            g_input_index = korva_input_index(offset + 160);
            g_output_index = korva_output_index(offset - 96);
            uint32_t t0 = now_ticks();
            MODES[m].fn(offset, BLOCK);
            uint32_t t1 = now_ticks();
            uint32_t instr = (t0 - t1) * INSTRUCTIONS_PER_TICK;
            total += instr;
            worst = instr > worst ? instr : worst;
            offset = offset + BLOCK >= PCM_RING_LENGTH ? 0 : offset + BLOCK;
        }
        uint32_t mean = static_cast<uint32_t>(total / BLOCKS);
        put_uint(static_cast<uint32_t>(m), 4);
        put("  ");
        put(MODES[m].name);
        for (int pad = 0; pad < 12; pad++) {
            if (MODES[m].name[pad] == '\0') {
                for (; pad < 12; pad++) {
                    put(" ");
                }
            }
        }
        put_uint(worst, 12);
        put_uint(mean, 13);
        put_uint(BUDGET_CYCLES, 16);
        put_uint(static_cast<uint32_t>(static_cast<uint64_t>(worst) * 1000u / BUDGET_CYCLES) / 10,
                 12);
        put(".");
        put_uint(static_cast<uint32_t>(static_cast<uint64_t>(worst) * 1000u / BUDGET_CYCLES) % 10,
                 1);
        put(" %\n");
        over = over || worst >= BUDGET_CYCLES;
    }
    put(over ? "FAIL: a mode exceeds the block budget\n"
             : "every mode stays below the block budget\n");
    emu_host_exit(over ? 1 : 0);
}
