// The start-up sequence from reset: the option-setting word's watchdog bits, the hook at each
// stage, the clocks, the event links, and the firmware's main; and the clock tree it sets up.
//
// Contexts: see startup.h; clocks() from any host code.
#include "startup.h"

#include <string>

#include "board_sim/runner/control.h"
#include "board_sim/runner/runner.h"
#include "firmware_bounds.h"

// The firmware's generated entry point, renamed in the host build (see cmake/firmware.cmake).
int korva_firmware_main(void);

namespace board_sim::runner {
namespace {

// Watchdog start bits of the option-setting word: a 0 starts the watchdog after reset.
constexpr std::uint32_t kOfs0IwdtStart = 1u << 1;
constexpr std::uint32_t kOfs0WdtStart = 1u << 17;

// The watchdogs are not modelled beyond this: one the option-setting word starts would
// reset a firmware that never services it, so the log says so.
void check_watchdogs(std::uint32_t ofs0) {
    if ((ofs0 & kOfs0IwdtStart) == 0) {
        log_event("watchdog", "iwdt started");
    }
    if ((ofs0 & kOfs0WdtStart) == 0) {
        log_event("watchdog", "wdt started");
    }
}

void warm_start(bsp_warm_start_event_t stage) {
    log_event("boot", "warm-start " + std::to_string(stage));
    R_BSP_WarmStart(stage);
}

}  // namespace

const ClockTree& clocks() {
    static constexpr ClockTree kClocks{firmware::kPclkaHz, firmware::kPclkbHz, firmware::kLocoHz,
                                       firmware::kSoscHz};
    return kClocks;
}

void firmware_entry() {
    // The start-up code: floating-point unit on and vector table set, then the hook at
    // each stage, clocks, data initialisation (done by the host's loader), the event links,
    // and main.
    log_event("boot", "reset");
    check_watchdogs(firmware::kOptionWord0);
    warm_start(BSP_WARM_START_RESET);
    log_event("boot", "clocks " + std::to_string(firmware::kIclkHz));
    warm_start(BSP_WARM_START_POST_CLOCK);
    log_event("boot", "data");
    warm_start(BSP_WARM_START_POST_C);
    link_events(g_interrupt_event_link_select);
    log_event("boot", "main");
    korva_firmware_main();
    log_event("fault", "main-returned");
    for (;;) {
        touch_idle();
    }
}

}  // namespace board_sim::runner
