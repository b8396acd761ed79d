// The emulated board's own set-up before the firmware's start-up hook: the stack filled for
// its high-water mark, the hardware models' state cleared, the host files of the run opened,
// SW1 released.
#include "emu.h"

extern "C" {
extern uint32_t __emu_bss_start[];
extern uint32_t __emu_bss_end[];
}

void emu_board_start(void) {
    emu_stack_fill();
    for (uint32_t* p = __emu_bss_start; p < __emu_bss_end; p++) {
        *p = 0;
    }
    emu_ssi_open_files();
    emu_harness_open_files();
    emu_sw1_set(false);
}
