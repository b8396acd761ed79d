// Shared parts of the board model: the clock and its event queue, the interrupt controller,
// the touch points, the pins, and the events log. Used by the model's peripherals only.
//
// Contexts: host code of the board model; the touch functions are called from the firmware's
// execution context (main loop or interrupt handlers).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "board.h"
#include "platform_api.h"

namespace simboard::detail {

const Options& options();

// ---- Clock and hardware events -------------------------------------------------------------

ns_t now();
// Runs fn at simulated time t (in order of time, then of scheduling).
void schedule_at(ns_t t, std::function<void()> fn);

// ---- Touch points ------------------------------------------------------------------------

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

// A peripheral raises an event; every slot linked to it becomes pending.
void raise_event(elc_event_t event);
// A driver enables its slot with a priority and names the instance that owns it.
void irq_enable(IRQn_Type irq, std::uint8_t priority, void* owner);
// The slot whose handler is running, and the instance its driver registered for it.
IRQn_Type current_irq();
void* irq_owner(IRQn_Type irq);
// Links the event of every slot from a table of 96, as the start-up code does.
void link_events(const elc_event_t* links);

// ---- Pins --------------------------------------------------------------------------------

// The function the pin table gave a pin (0 = general port), or analog.
std::uint32_t pin_function(bsp_io_port_pin_t pin);
// Whether the pin table made a pin a peripheral pin with the given function select.
bool pin_has_peripheral(bsp_io_port_pin_t pin, std::uint32_t psel);
void set_pin_function(bsp_io_port_pin_t pin, std::uint32_t cfg);
void set_external_input(int port, int bit, bool level);
void set_pin_register_bits(int port, int bit, bool output, bool high);

// ---- Events log and console --------------------------------------------------------------

void log_event(std::string_view name, std::string_view value);
void console_byte(std::uint8_t byte);
// A span of interleaved frames clocked out, then the same frames clocked in (zeros unless the
// source fills them).
void audio_out(std::uint64_t first, std::span<const std::int32_t> interleaved);
void audio_in(std::uint64_t first, std::span<std::int32_t> interleaved);

// ---- Peripheral resets (power-on) --------------------------------------------------------

void uart_reset();
void ssi_reset();
void agt_reset();
void ports_reset();
void ssi_fail_open();
void ssi_schedule_writeread_fault(ns_t t);
void ssi_schedule_stop(ns_t t);
void uart_schedule_input(ns_t t, std::string bytes);
std::uint64_t ssi_frames_clocked();
ns_t ssi_stopped_at();

// ---- Test hooks (host code, never with the board powered on) -----------------------------

// Back to the state at reset: time 0, no events, no slot linked or enabled, peripherals reset.
void reset_for_test();
// Lets hardware time run to t from host code, with the interrupts it makes due dispatched.
void run_hardware_until(ns_t t);

}  // namespace simboard::detail
