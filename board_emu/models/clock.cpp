// The machine's dual timer as two periodic clocks: counter 1 paces the codec stream,
// counter 2 the periodic timer. A period is loaded in the background, so changing it never
// restarts the count and periods of fractional average length stay exact.
#include "an505.h"
#include "emu.h"

namespace {

constexpr uint32_t COUNTER_STRIDE = 0x20u;
constexpr uint32_t LOAD = 0x00u;
constexpr uint32_t CONTROL = 0x08u;
constexpr uint32_t INTCLR = 0x0Cu;
constexpr uint32_t MIS = 0x14u;
constexpr uint32_t BGLOAD = 0x18u;
constexpr uint32_t CONTROL_32BIT = 1u << 1;
constexpr uint32_t CONTROL_INT = 1u << 5;
constexpr uint32_t CONTROL_PERIODIC = 1u << 6;
constexpr uint32_t CONTROL_ENABLE = 1u << 7;

volatile uint32_t& reg(emu_clock_t clock, uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(
        AN505_DUALTIMER + COUNTER_STRIDE * static_cast<uint32_t>(clock) + offset);
}

}  // namespace

void emu_clock_start(emu_clock_t clock, uint32_t first, uint32_t second) {
    reg(clock, CONTROL) = 0;
    reg(clock, INTCLR) = 1;
    // A loaded value of n gives a period of n + 1 machine clocks.
    reg(clock, LOAD) = first - 1;
    reg(clock, BGLOAD) = second - 1;
    reg(clock, CONTROL) = CONTROL_ENABLE | CONTROL_PERIODIC | CONTROL_INT | CONTROL_32BIT;
    emu_line_enable(AN505_DUALTIMER_IRQ);
}

void emu_clock_set_following(emu_clock_t clock, uint32_t period) {
    reg(clock, BGLOAD) = period - 1;
}

void emu_clock_stop(emu_clock_t clock) {
    reg(clock, CONTROL) = 0;
    reg(clock, INTCLR) = 1;
}

void emu_clock_isr(void) {
    if ((reg(EMU_CLOCK_CODEC, MIS) & 1u) != 0) {
        reg(EMU_CLOCK_CODEC, INTCLR) = 1;
        emu_codec_clock_isr();
    }
    if ((reg(EMU_CLOCK_TIMER, MIS) & 1u) != 0) {
        reg(EMU_CLOCK_TIMER, INTCLR) = 1;
        emu_agt_clock_isr();
    }
}
