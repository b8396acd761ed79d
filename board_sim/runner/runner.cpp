// The runner: the simulated clock and its event queue, the touch points at which the firmware
// lets time pass, when the firmware's execution context (context.h) is entered and left, and
// power-on. The interrupt controller (interrupts.cpp), the quiet-pass proof (idle_proof.cpp)
// and the start-up sequence (startup.cpp) are its other parts.
//
// Contexts: see runner.h and control.h.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "board_sim/runner/control.h"
#include "board_sim/runner/runner.h"
#include "context.h"
#include "event_queue.h"
#include "idle_proof.h"
#include "interrupts.h"
#include "startup.h"

namespace board_sim::runner {
namespace {

struct Runner {
    Options options;
    ns_t now = 0;
    ns_t limit = 0;
    std::function<bool()> done;  // a run's end before its time limit, when given
    EventQueue queue;
    IdleProof idle;
    EventSink event_sink;
    bool powered = false;
    bool in_firmware = false;  // the firmware's context is running (inside run_until)
};

Runner g_runner;

// ---- Execution contexts ------------------------------------------------------------------

void switch_to_firmware() {
    Runner& r = g_runner;
    r.in_firmware = true;
    context_switch_to_firmware();
    r.in_firmware = false;
}

// Host code that calls firmware functions directly (outside run_until) touches the board
// from the simulator's own context: time passes, but there is no other context to return to.
void yield_if_due() {
    Runner& r = g_runner;
    if (r.in_firmware && (r.now >= r.limit || (r.done && r.done()))) {
        context_yield_to_board();
    }
}

// ---- Time --------------------------------------------------------------------------------

void dispatch() {
    dispatch_interrupts(g_runner.idle);
}

// Lets time run to target: each hardware event at its own time, with the interrupts it
// makes due run at once (they preempt whatever the firmware was doing).
void advance(ns_t target) {
    Runner& r = g_runner;
    while (!r.queue.empty() && r.queue.next_time() <= target) {
        ns_t t = 0;
        std::function<void()> fn = r.queue.pop(t);
        r.now = std::max(r.now, t);
        fn();
        dispatch();
    }
    r.now = std::max(r.now, target);
}

// Time runs to target, the interrupts due run, and the run returns to the board if it is over.
void advance_and_yield(ns_t target) {
    advance(target);
    dispatch();
    yield_if_due();
}

void touch(ns_t cost) {
    Runner& r = g_runner;
    r.idle.note_activity();
    advance_and_yield(r.now + cost);
}

}  // namespace

const Options& options() {
    return g_runner.options;
}

ns_t now() {
    return g_runner.now;
}

void schedule_at(ns_t t, std::function<void()> fn) {
    g_runner.queue.push(t, std::move(fn));
}

void touch_driver_call() {
    touch(g_runner.options.driver_call_cost_ns);
}

void touch_register() {
    touch(g_runner.options.register_cost_ns);
}

void touch_pass() {
    Runner& r = g_runner;
    const bool idle = r.idle.pass_is_idle();
    const ns_t cost = r.options.pass_cost_ns;
    ns_t target = r.now + cost;
    const ns_t next = r.queue.next_time_before(r.limit);
    if (r.options.skip_quiet_passes && idle && next > target) {
        // Every pass up to the next hardware event (or the end of this run) is the same
        // quiet pass: let time jump to the pass in which that event falls.
        target = r.now + (next - r.now + cost - 1) / cost * cost;
    }
    if (next > target && !interrupt_pending()) {
        r.now = target;  // nothing falls due during this pass
        return;
    }
    advance_and_yield(target);
}

void touch_idle() {
    // A halt loop changes nothing: the core sleeps until the next hardware event.
    Runner& r = g_runner;
    advance_and_yield(std::max(r.queue.next_time_before(r.limit), r.now + 5));
}

void log_event(std::string_view name, std::string_view value) {
    Runner& r = g_runner;
    if (r.event_sink) {
        r.event_sink(r.now, name, value);
    }
}

// ---- Control -----------------------------------------------------------------------------

void configure(const Options& options) {
    g_runner.options = options;
}

void set_pass_cost(ns_t ns) {
    g_runner.options.pass_cost_ns = ns;
}

void set_event_sink(EventSink sink) {
    g_runner.event_sink = std::move(sink);
}

void power_on(void (*reset_peripherals)()) {
    Runner& r = g_runner;
    if (r.powered) {
        std::fprintf(stderr, "korva_sim: the board can be powered on once per process\n");
        std::abort();
    }
    r.powered = true;
    reset_peripherals();
    context_start(firmware_entry);
}

void run_until(ns_t t, const std::function<bool()>& done) {
    Runner& r = g_runner;
    if (!r.powered || r.now >= t) {
        return;
    }
    r.limit = t;
    r.done = done;
    switch_to_firmware();
    r.done = nullptr;
}

void reset_for_test() {
    Runner& r = g_runner;
    r.now = 0;
    r.limit = 0;
    r.queue.clear();
    r.idle.reset();
    reset_interrupts();
}

void run_hardware_until(ns_t t) {
    advance(t);
    dispatch();
}

}  // namespace board_sim::runner

// ---- Memory and the idle instruction the firmware sees -------------------------------------

alignas(16) uint8_t g_sim_sram[BSP_SRAM_SIZE];

void sim_idle_instruction() {
    board_sim::runner::touch_idle();
}
