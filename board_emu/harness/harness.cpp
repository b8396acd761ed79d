// The emulated board's harness: what the host's run script feeds in and reads back, apart from
// the codec's audio. It reads the key script (bytes on the console line, SW1, stream faults, the
// end of the run), delivers each record at its own time, watches the LED and writes the events
// log.
//
// Time of the run: machine clocks (20 MHz) from the stream's first start, which stands for the
// simulated board's reset (its bring-up before the stream takes no time). The script clock is
// the machine's timer 0, one interrupt per record time; its times are read from timer 1, which
// counts down freely from the stream start, so that they never drift. At the stream start the
// periodic timer is started afresh, so that its ticks keep the same phase to the stream as on
// the simulated board.
#include <initializer_list>

#include "an505.h"
#include "emu.h"
#include "korva_board.h"

namespace {

constexpr uint32_t NS_PER_CLOCK = 1000000000u / EMU_MACHINE_CLOCK_HZ;

volatile uint32_t& reg(uint32_t timer, uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(timer + offset);
}

// Script records: time in ns from the stream start (64 bits), kind, value; little-endian.
constexpr uint32_t SCRIPT_BYTE = 1;
constexpr uint32_t SCRIPT_SW1_DOWN = 2;
constexpr uint32_t SCRIPT_SW1_UP = 3;
constexpr uint32_t SCRIPT_END = 4;
constexpr uint32_t SCRIPT_WRITEREAD_FAULT = 5;

struct Record {
    uint32_t time_lo;
    uint32_t time_hi;
    uint32_t kind;
    uint32_t value;
};

struct Harness {
    int script_file;
    int events_file;
    Record next;
    bool have_next;
    bool started;
    bool led;
};

Harness g_emu_harness __attribute__((section(".emu_bss")));

bool read_next(void) {
    Harness& h = g_emu_harness;
    h.have_next = emu_host_read(h.script_file, &h.next, sizeof(h.next)) == sizeof(h.next);
    return h.have_next;
}

uint32_t record_clock(const Record& r) {
    uint64_t ns = (static_cast<uint64_t>(r.time_hi) << 32) | r.time_lo;
    return static_cast<uint32_t>(ns / NS_PER_CLOCK);
}

// Machine clocks since the stream start.
uint32_t now_clock(void) {
    return 0xFFFFFFFFu - reg(AN505_TIMER1, TIMER_VALUE);
}

// Sets the script clock to the next record's time (at once if that has come).
void arm_next(void) {
    Harness& h = g_emu_harness;
    reg(AN505_TIMER0, TIMER_CTRL) = 0;
    if (!h.have_next) {
        return;
    }
    uint32_t due = record_clock(h.next);
    uint32_t now = now_clock();
    reg(AN505_TIMER0, TIMER_RELOAD) = 0xFFFFFFFFu;  // disarmed in the interrupt before it comes
    reg(AN505_TIMER0, TIMER_VALUE) = due > now ? due - now : 1;
    reg(AN505_TIMER0, TIMER_CTRL) = TIMER_ENABLE | TIMER_INT_ENABLE;
}

void apply(const Record& r) {
    switch (r.kind) {
        case SCRIPT_BYTE:
            emu_uart_line_input(static_cast<uint8_t>(r.value));
            break;
        case SCRIPT_SW1_DOWN:
            emu_sw1_set(true);
            emu_log_event(emu_ssi_frames(), "sw1", "1");
            break;
        case SCRIPT_SW1_UP:
            emu_sw1_set(false);
            emu_log_event(emu_ssi_frames(), "sw1", "0");
            break;
        case SCRIPT_WRITEREAD_FAULT:
            emu_ssi_fail_next_handover();
            break;
        case SCRIPT_END:
            emu_end_run();
        default:
            break;
    }
}

}  // namespace

void emu_harness_open_files(void) {
    Harness& h = g_emu_harness;
    h.script_file = emu_host_open("korva_script.bin", "rb");
    h.events_file = emu_host_open("korva_events.txt", "w");
    read_next();
}

void emu_harness_stream_started(void) {
    Harness& h = g_emu_harness;
    if (h.started) {
        return;
    }
    h.started = true;
    reg(AN505_TIMER1, TIMER_CTRL) = 0;
    reg(AN505_TIMER1, TIMER_RELOAD) = 0xFFFFFFFFu;
    reg(AN505_TIMER1, TIMER_VALUE) = 0xFFFFFFFFu;
    reg(AN505_TIMER1, TIMER_CTRL) = TIMER_ENABLE;
    emu_agt_restart_period();
    emu_line_enable(AN505_TIMER0_IRQ);
    arm_next();
}

void emu_script_clock_isr(void) {
    Harness& h = g_emu_harness;
    reg(AN505_TIMER0, TIMER_INTCLEAR) = 1;
    uint32_t now = now_clock();
    while (h.have_next && record_clock(h.next) <= now) {
        Record r = h.next;
        read_next();
        apply(r);
    }
    arm_next();
}

void emu_harness_codec_event(void) {
    Harness& h = g_emu_harness;
    bool led = (g_emu_port_regs[1].PODR & KORVA_LED_BIT) != 0;
    if (led != h.led) {
        h.led = led;
        emu_log_event(emu_ssi_frames(), "led", led ? "1" : "0");
    }
}

void emu_end_run(void) {
    emu_ssi_flush();
    emu_host_close(g_emu_harness.events_file);
    emu_stack_report();
    emu_host_exit(0);
}

void emu_fault(void) {
    emu_log_event(emu_ssi_frames(), "fault", "hard");
    emu_ssi_flush();
    emu_host_exit(3);
}

void emu_log_event(uint64_t frame, const char* name, const char* value) {
    // TIME in seconds of stream time with nine decimals: frame x 62500 / 3 ns.
    uint64_t ns = frame * 62500u / 3u;
    char line[64];
    uint32_t n = 0;
    char digits[20];
    uint32_t d = 0;
    uint64_t whole = ns / 1000000000u;
    do {
        digits[d++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    while (d > 0) {
        line[n++] = digits[--d];
    }
    line[n++] = '.';
    uint64_t frac = ns % 1000000000u;
    for (uint64_t div = 100000000u; div != 0; div /= 10) {
        line[n++] = static_cast<char>('0' + (frac / div) % 10);
    }
    for (const char* part : {" ", name, " ", value}) {
        for (; *part != '\0' && n < sizeof(line) - 1; part++) {
            line[n++] = *part;
        }
    }
    line[n++] = '\n';
    emu_host_write(g_emu_harness.events_file, line, n);
}
