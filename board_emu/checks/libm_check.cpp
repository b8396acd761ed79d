// The board's math library on the emulated board: sinf and tanf of the cross toolchain's newlib
// at every argument of the sample in board_common/libm_sample.h, their results' bits written to
// the host file korva_libm.bin. tools/test_emulated.sh compares them with the host build's.
#include <cmath>

#include "emu.h"
#include "libm_sample.h"

namespace {

constexpr uint32_t CHUNK_WORDS = 4096;

int g_out = -1;
// Outside the chip's RAM, which the stack fills.
uint32_t g_words[CHUNK_WORDS] __attribute__((section(".emu_bss")));
uint32_t g_have = 0;

void flush(void) {
    emu_host_write(g_out, g_words, g_have * 4);
    g_have = 0;
}

uint32_t bits(float f) {
    uint32_t u;
    __builtin_memcpy(&u, &f, 4);
    return u;
}

float from_bits(uint32_t u) {
    float f;
    __builtin_memcpy(&f, &u, 4);
    return f;
}

}  // namespace

void emu_board_start(void) {}

int main(void) {
    g_out = emu_host_open("korva_libm.bin", "wb");
    if (g_out < 0) {
        emu_host_exit(2);
    }
    libm_sample::for_each_argument([](libm_sample::Function fn, uint32_t arg) {
        volatile float x = from_bits(arg);
        float y = fn == libm_sample::Function::sinf ? sinf(x) : tanf(x);
        g_words[g_have++] = bits(y);
        if (g_have == CHUNK_WORDS) {
            flush();
        }
    });
    flush();
    emu_host_close(g_out);
    emu_host_exit(0);
}
