// The runner's interface to the board's peripheral models: read the options and the simulated
// time, schedule a hardware event at a time, raise an event that the event links carry to
// interrupt slots, charge the cost of a touch of the hardware, and write a line to the events
// log (now() and log_event() of run.h). This is all a model may use of the runner; models do
// not reach into one another's state either.
//
// Contexts: host code of the board's models. The touch functions are called from the firmware's
// execution context (main loop or interrupt handlers) or from host code that calls firmware
// functions directly; schedule_at and raise_event also from the models' own scheduled events.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "board_sim/runner/run.h"  // Options, ns_t, now(), log_event()
#include "platform_api.h"

namespace board_sim::runner {

// The options the board was configured with.
const Options& options();

// ---- Clock and hardware events -------------------------------------------------------------

// now() (run.h): the simulated time.
// Runs fn at simulated time t (in order of time, then of scheduling).
void schedule_at(ns_t t, std::function<void()> fn);

// The clock tree the start-up code sets up, from which peripherals derive their clocks.
struct ClockTree {
    std::uint32_t pclka_hz;  // SCI and other fast peripherals
    std::uint32_t pclkb_hz;
    std::uint32_t loco_hz;  // low-speed on-chip oscillator
    std::uint32_t sosc_hz;  // sub-clock oscillator
};
const ClockTree& clocks();

// ---- Touch points: the cost of touching the hardware -----------------------------------------

void touch_driver_call();
// Put at the top of a driver operation: the operation takes effect at the time it is called,
// and the time it costs passes as it returns.
struct DriverCall {
    DriverCall() = default;
    DriverCall(const DriverCall&) = delete;
    DriverCall& operator=(const DriverCall&) = delete;
    ~DriverCall() { touch_driver_call(); }
};
void touch_register();
void touch_pass();  // the main loop's SW1 poll
void touch_idle();  // the idle instruction of a halt loop

// ---- Interrupt controller ----------------------------------------------------------------

// A peripheral raises an event; every enabled slot linked to it becomes pending.
void raise_event(elc_event_t event);
// A driver enables its slot with a priority and names the instance that owns it; a stale
// request of the slot is cleared.
void irq_enable(IRQn_Type irq, std::uint8_t priority, void* owner);
// The slot whose handler is running, and the instance its driver registered for it.
IRQn_Type current_irq();
void* irq_owner(IRQn_Type irq);

// ---- Events log --------------------------------------------------------------------------

// log_event (run.h): a line of the events log at the present simulated time.

}  // namespace board_sim::runner
