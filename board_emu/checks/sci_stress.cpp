// Console transport under interrupts that land between any two instructions: the firmware's
// sci module on the emulated board, with the frame time of each byte (after which its
// transmit-complete event comes) set to a delay the test sweeps. Each trial queues a byte
// (which starts a transmission), waits a swept number of instructions and queues a second
// byte while the first may still be in flight, so that over the sweep the first byte's completion
// lands at every instruction of the second sci_write_char. Every queued byte must then leave: a
// byte left in the ring with no transmission running is a lost wakeup. Run with -icount (the timer
// then expires at an exact instruction); exit status 1, with the trial on the host's console, if a
// byte stays behind. Before the sweep, one character at the baud setting's rate must take its
// frame time on the line.
//
// Contexts: main is the only thread; the receive line's handler and the frame's end (the
// SysTick) are the machine's interrupts, at the most urgent level.
#include <array>

#include "an505.h"
#include "emu.h"
#include "sci.h"
#include "startup.h"

namespace {

// The sweep: DELAYS frame times from FIRST_DELAY machine clocks on (50 ns, about 1.6
// instructions at -icount shift=5; the SysTick counts at least 2) times waits of 0 .. WAITS
// loop turns (two instructions each) cover the second write from well before to well after
// the completion.
constexpr uint32_t FIRST_DELAY = 2;
constexpr uint32_t DELAYS = 96;
constexpr uint32_t WAITS = 64;
constexpr uint32_t DRAIN_TURNS = 100000;  // far longer than two bytes take
// Before the sweep, a character at the rate the UART's open takes from the baud setting
// (10 bits at 115,741 bit/s: 86.4 us) must take 1728 machine clocks on the line: the time
// from its write to its transmit-complete event, less that of a character of a known frame
// time (which leaves out the instructions between the two), give or take the one clock the
// timer's reads fall between.
constexpr uint32_t LINE_FRAME_CLOCKS = 1728;
constexpr uint32_t KNOWN_FRAME_CLOCKS = 1000;

volatile uint32_t& reg(uint32_t base, uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(base + offset);
}

volatile uint32_t g_sent;     // bytes whose transmit-complete event has been raised
volatile uint32_t g_sent_at;  // timer 1 when the last one was
int g_console = -1;

// The byte's frame has ended after the swept delay: counted, then the UART raises the
// transmit-end event.
void frame_end_counted(void) {
    g_sent_at = reg(AN505_TIMER1, TIMER_VALUE);
    g_sent = g_sent + 1;
    emu_uart_frame_isr();
}

constexpr std::array<vector_entry_t, CORE_VECTORS - 1 + EXTERNAL_VECTORS> handlers() {
    auto h = core_handlers();
    h[external_handler(AN505_DUALTIMER_IRQ)] = emu_clock_isr;
    h[external_handler(AN505_UART0_RX_IRQ)] = emu_uart_rx_line_isr;
    h[CORE_SYSTICK_EXCEPTION - 1] = frame_end_counted;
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

// Machine clocks from writing a character to its transmit-complete event; `sent` counts it.
uint32_t timed_character(uint32_t sent) {
    uint32_t start = reg(AN505_TIMER1, TIMER_VALUE);
    sci_write_char('.');
    if (!drained(sent)) {
        put("FAIL: a character never completed\n");
        emu_host_exit(1);
    }
    return start - g_sent_at;
}

}  // namespace

__attribute__((section(".vectors"), used)) constinit const vector_table_t g_emu_vectors = {
    __stack_top, handlers()};

void emu_board_start(void) {
    g_console = emu_host_open(":tt", "w");
}

int main(void) {
    sci_init();
    reg(AN505_TIMER1, TIMER_RELOAD) = 0xFFFFFFFFu;  // counting down freely, one tick a clock
    reg(AN505_TIMER1, TIMER_VALUE) = 0xFFFFFFFFu;
    reg(AN505_TIMER1, TIMER_CTRL) = TIMER_ENABLE;
    uint32_t line = timed_character(1);
    emu_uart_set_frame_clocks(KNOWN_FRAME_CLOCKS);
    uint32_t frame = line - timed_character(2) + KNOWN_FRAME_CLOCKS;
    if (frame + 1 < LINE_FRAME_CLOCKS || frame > LINE_FRAME_CLOCKS + 1) {
        put("FAIL: a character took ");
        put_uint(frame);
        put(" machine clocks on the line, not the baud setting's 1728\n");
        emu_host_exit(1);
    }
    uint32_t written = 2;
    uint32_t trial = 0;
    uint32_t in_flight = 0;  // trials whose second byte was queued behind a byte in flight
    for (uint32_t delay = FIRST_DELAY; delay < FIRST_DELAY + DELAYS; delay++) {
        emu_uart_set_frame_clocks(delay);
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
