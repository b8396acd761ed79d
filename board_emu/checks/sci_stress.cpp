// Console transport under interrupts that land between any two instructions: the firmware's
// sci module on the emulated board, with the transmit-complete event of each byte held back
// by the machine's timer 1 for a delay the test sweeps. Each trial queues a byte (which starts
// a transmission), waits a swept number of instructions and queues a second byte while the
// first may still be in flight, so that over the sweep the first byte's completion lands at
// every instruction of the second sci_write_char. Every queued byte must then leave: a byte
// left in the ring with no transmission running is a lost wakeup. Run with -icount (the
// timer then expires at an exact instruction); exit status 1, with the trial on the host's
// console, if a byte stays behind.
//
// Contexts: main is the only thread; the two line handlers are the machine's peripheral
// interrupts, at the most urgent level.
#include <array>

#include "an505.h"
#include "emu.h"
#include "sci.h"
#include "startup.h"

namespace {

// The sweep: completion delays of 1 .. DELAYS timer ticks (50 ns, about 1.6 instructions at
// -icount shift=5) times waits of 0 .. WAITS loop turns (two instructions each) cover the
// second write from well before to well after the completion.
constexpr uint32_t DELAYS = 96;
constexpr uint32_t WAITS = 64;
constexpr uint32_t DRAIN_TURNS = 100000;  // far longer than two bytes take

volatile uint32_t& reg(uint32_t base, uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(base + offset);
}

volatile uint32_t g_sent;  // bytes whose transmit-complete event has been raised
volatile uint32_t g_delay_ticks;
int g_console = -1;

// The machine's UART has taken the byte at once; its completion comes after the delay.
void tx_line_held(void) {
    reg(AN505_UART0, UART_INTCLEAR) = UART_INT_TX;
    reg(AN505_TIMER1, TIMER_CTRL) = 0;
    reg(AN505_TIMER1, TIMER_RELOAD) = g_delay_ticks;
    reg(AN505_TIMER1, TIMER_VALUE) = g_delay_ticks;
    reg(AN505_TIMER1, TIMER_CTRL) = TIMER_ENABLE | TIMER_INT_ENABLE;
}

void tx_complete_after_delay(void) {
    reg(AN505_TIMER1, TIMER_CTRL) = 0;
    reg(AN505_TIMER1, TIMER_INTCLEAR) = 1;
    g_sent = g_sent + 1;
    emu_uart_tx_line_isr();  // raises the data-empty and transmit-complete events
}

constexpr std::array<vector_entry_t, CORE_VECTORS - 1 + EXTERNAL_VECTORS> handlers() {
    auto h = core_handlers();
    h[external_handler(AN505_DUALTIMER_IRQ)] = emu_clock_isr;
    h[external_handler(AN505_TIMER1_IRQ)] = tx_complete_after_delay;
    h[external_handler(AN505_UART0_RX_IRQ)] = emu_uart_rx_line_isr;
    h[external_handler(AN505_UART0_TX_IRQ)] = tx_line_held;
    return with_slot_handlers(h, EMU_SLOT_IRQ_BASE);
}

void wait_turns(uint32_t turns) {
    if (turns == 0) {
        return;
    }
    __asm volatile(
        "1: subs %0, %0, #1\n"
        "   bne 1b"
        : "+r"(turns)
        :
        : "cc");
}

bool drained(uint32_t written) {
    for (uint32_t turn = 0; turn < DRAIN_TURNS; turn++) {
        if (g_sent == written) {
            return true;
        }
    }
    return g_sent == written;
}

void put(const char* s) {
    uint32_t n = 0;
    while (s[n] != '\0') {
        n++;
    }
    emu_host_write(g_console, s, n);
}

void put_uint(uint32_t v) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    char out[12];
    int k = 0;
    while (n > 0) {
        out[k++] = digits[--n];
    }
    out[k] = '\0';
    put(out);
}

}  // namespace

__attribute__((section(".vectors"), used)) constinit const vector_table_t g_emu_vectors = {
    __stack_top, handlers()};

void emu_board_start(void) {
    g_console = emu_host_open(":tt", "w");
}

int main(void) {
    sci_init();
    emu_line_enable(AN505_TIMER1_IRQ);
    uint32_t written = 0;
    uint32_t trial = 0;
    uint32_t in_flight = 0;  // trials whose second byte was queued behind a byte in flight
    for (uint32_t delay = 1; delay <= DELAYS; delay++) {
        g_delay_ticks = delay;
        for (uint32_t wait = 0; wait <= WAITS; wait++, trial++) {
            sci_write_char(static_cast<uint8_t>('a' + trial % 26));
            wait_turns(wait);
            in_flight += g_sci_send_flag ? 1u : 0u;
            sci_write_char(static_cast<uint8_t>('A' + trial % 26));
            written += 2;
            if (!drained(written)) {
                put("FAIL: trial ");
                put_uint(trial);
                put(" (delay ");
                put_uint(delay);
                put(" ticks, wait ");
                put_uint(wait);
                put(" turns): ");
                put_uint(written - g_sent);
                put(" byte(s) queued and never sent\n");
                emu_host_exit(1);
            }
        }
    }
    // Both sides of the window must have been tried: second bytes queued behind one in flight
    // and after it had gone.
    if (in_flight == 0 || in_flight == trial) {
        put("FAIL: the sweep never reached the window (");
        put_uint(in_flight);
        put(" of ");
        put_uint(trial);
        put(" trials with a byte in flight)\n");
        emu_host_exit(1);
    }
    put("every one of ");
    put_uint(written);
    put(" bytes left, over ");
    put_uint(trial);
    put(" trials (");
    put_uint(in_flight);
    put(" with a byte in flight)\n");
    emu_host_exit(0);
}
