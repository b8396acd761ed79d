// The main stack's high-water mark on the emulated board: at start-up every word of the stack
// below the running code is filled with a pattern; at the end of the run the lowest word no
// longer holding it marks the deepest the stack has been. The harness writes it to the host
// file korva_stack.txt, with the level of every interrupt line the drivers enabled and of the
// SysTick, which tools/stack_bound.py --check-run compares with the proven bound and with the
// levels its table assumes.
#include "an505.h"
#include "emu.h"

namespace {

constexpr uint32_t STACK_PATTERN = 0x5AC3A55Au;
constexpr uint32_t NVIC_ISER = 0xE000E100u;
constexpr uint32_t NVIC_IPR = 0xE000E400u;
constexpr int LINES = 96;

uint32_t reg32(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

uint32_t put_uint(char* out, uint32_t v) {
    char digits[10];
    uint32_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (uint32_t i = 0; i < n; i++) {
        out[i] = digits[n - 1 - i];
    }
    return n;
}

// "WORD A B\n"
uint32_t put_line(char* out, const char* word, uint32_t a, uint32_t b) {
    uint32_t n = 0;
    while (*word != '\0') {
        out[n++] = *word++;
    }
    out[n++] = ' ';
    n += put_uint(out + n, a);
    out[n++] = ' ';
    n += put_uint(out + n, b);
    out[n++] = '\n';
    return n;
}

}  // namespace

// Runs before interrupts are enabled, so nothing lives below the stack pointer. The stores
// are volatile so that the loop stays a loop (a call to memset would put its own frame
// below the stack pointer, inside what it fills).
void emu_stack_fill(void) {
    uint32_t* sp;
    __asm volatile("mov %0, sp" : "=r"(sp));
    for (volatile uint32_t* p = __stack_limit; p < sp; p++) {
        *p = STACK_PATTERN;
    }
}

void emu_stack_report(void) {
    const uint32_t* p = __stack_limit;
    while (p < __stack_top && *p == STACK_PATTERN) {
        p++;
    }
    char text[64];
    int file = emu_host_open("korva_stack.txt", "w");
    emu_host_write(file, text,
                   put_line(text, "high_water",
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__stack_top) -
                                                  reinterpret_cast<uintptr_t>(p)),
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__stack_top) -
                                                  reinterpret_cast<uintptr_t>(__stack_limit))));
    for (int line = 0; line < LINES; line++) {
        if ((reg32(NVIC_ISER + 4u * (line / 32)) & (1u << (line % 32))) != 0) {
            uint32_t ipr = *reinterpret_cast<volatile uint8_t*>(NVIC_IPR + line);
            emu_host_write(file, text,
                           put_line(text, "line", static_cast<uint32_t>(line), ipr >> 4));
        }
    }
    emu_host_write(file, text,
                   put_line(text, "exception", CORE_SYSTICK_EXCEPTION, reg32(SCB_SHPR3) >> 28));
    emu_host_close(file);
}
