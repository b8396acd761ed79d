// The vector table of the emulated board: the core's exceptions, the machine's peripheral
// lines and the SysTick that the hardware models use, and the interrupt slots 0 to 8 from
// line 80 on.
#include "an505.h"
#include "emu.h"
#include "startup.h"

namespace {

constexpr std::array<vector_entry_t, CORE_VECTORS - 1 + EXTERNAL_VECTORS> handlers() {
    auto h = core_handlers();
    h[external_handler(AN505_TIMER0_IRQ)] = emu_script_clock_isr;
    h[external_handler(AN505_DUALTIMER_IRQ)] = emu_clock_isr;
    h[external_handler(AN505_UART0_RX_IRQ)] = emu_uart_rx_line_isr;
    h[CORE_SYSTICK_EXCEPTION - 1] = emu_uart_frame_isr;
    return with_slot_handlers(h, EMU_SLOT_IRQ_BASE);
}

}  // namespace

__attribute__((section(".vectors"), used)) constinit const vector_table_t g_emu_vectors = {
    __stack_top, handlers()};
