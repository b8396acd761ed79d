// The board model's core: simulated clock, event queue, interrupt controller, touch points,
// when the firmware's execution context (context.h) is entered and left, and the start-up
// sequence from reset.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <vector>

#include "board_internal.h"
#include "bsp_clock_cfg.h"
#include "context.h"
#include "korva.h"  // PCM_RING_LENGTH, KORVA_FRAMES_PER_EXCHANGE: what the main loop waits for
#include "sci.h"    // SCI_RECV_BUF_SIZE

// The firmware's generated entry point, renamed in the host build (see cmake/firmware.cmake).
int korva_firmware_main(void);

namespace simboard {
namespace detail {
namespace {

struct Event {
    ns_t t;
    std::uint64_t seq;
    std::function<void()> fn;
};
struct EventLater {
    bool operator()(const Event& a, const Event& b) const {
        return a.t != b.t ? a.t > b.t : a.seq > b.seq;
    }
};

struct Slot {
    bool enabled = false;
    std::uint8_t priority = 0xFF;
    void* owner = nullptr;
};

// A set of interrupt slots, one bit each.
class SlotSet {
  public:
    void set(int slot) { words_[word(slot)] |= bit(slot); }
    void reset(int slot) { words_[word(slot)] &= ~bit(slot); }
    bool any() const {
        return std::any_of(words_.begin(), words_.end(), [](std::uint64_t w) { return w != 0; });
    }
    void clear() { words_ = {}; }
    // Calls fn(slot) for every slot in the set, lowest first.
    template <typename Fn>
    void for_each(Fn&& fn) const {
        for (std::size_t w = 0; w < words_.size(); w++) {
            for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
                fn(static_cast<int>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
            }
        }
    }

  private:
    static std::size_t word(int slot) { return static_cast<std::size_t>(slot) / 64; }
    static std::uint64_t bit(int slot) { return std::uint64_t{1} << (slot % 64); }
    std::array<std::uint64_t, (BSP_ICU_VECTOR_MAX_ENTRIES + 63) / 64> words_{};
};

// Event numbers the event links can name (the chip's go up to 0x1FF).
constexpr std::size_t EVENT_COUNT = 512;

constexpr int THREAD_LEVEL = 0x100;  // below every interrupt priority

// ---- When the main loop has provably nothing left to do ------------------------------------
//
// A pass that touches nothing but the SW1 poll and takes no interrupt changes nothing the
// hardware sees; once every pass still to come before the next hardware event is such a pass,
// time may jump over them. Between two interrupts the loop's work only shrinks: each pass
// takes at most one ready block, reads at most one key (and applies its parameter step in the
// same pass), and announces a mode change made before it. So in a stretch of passes without
// interrupts, pass i takes a block only while i <= the blocks ready at the stretch's start,
// reads a key only while i <= the unread keys, and announces a mode only while i <= the keys
// + 1 (a pending change or one a key made the pass before). Every working pass thus lies among
// the first max(blocks, keys + 1) of the stretch.
//
// What is ready is bounded by what arrived since the loop was last proven idle (no ready
// block, no unread key, no change to announce), counted in interrupts taken: each runs one
// handler, which brings at most one codec exchange of input, one received byte or one change
// of mode. A block is at least an exchange long, so n exchanges make at most n blocks ready,
// and never more than the readiness test allows: the input must stand more than a block but
// less than half a ring ahead of a block. At most SCI_RECV_BUF_SIZE - 1 keys wait unread.
// Before the first proof the loop is treated as having had everything arrive.
constexpr int BLOCK_FRAMES = KORVA_BLOCK_LENGTH;
static_assert(BLOCK_FRAMES >= KORVA_FRAMES_PER_EXCHANGE, "a block is at least an exchange long");
constexpr int MAX_READY_BLOCKS = (PCM_RING_LENGTH / 2 - 1 - BLOCK_FRAMES) / BLOCK_FRAMES + 1;
static_assert(MAX_READY_BLOCKS == 223, "ready blocks at most: 28671 positions ahead");
constexpr int MAX_UNREAD_KEYS = SCI_RECV_BUF_SIZE - 1;
static_assert(SCI_RECV_BUF_SIZE >= 2, "the receive ring keeps one slot free");
constexpr std::uint64_t NEVER_IDLE = std::uint64_t{1} << 62;

// Quiet passes after which every further pass until the next interrupt is quiet.
constexpr std::uint64_t quiet_passes_needed(std::uint64_t interrupts_since_idle) {
    const std::uint64_t blocks = std::min<std::uint64_t>(interrupts_since_idle, MAX_READY_BLOCKS);
    const std::uint64_t keys = std::min<std::uint64_t>(interrupts_since_idle, MAX_UNREAD_KEYS);
    return std::max(blocks, keys + 1);
}
static_assert(quiet_passes_needed(0) == 1);
static_assert(quiet_passes_needed(2) == 3);  // one exchange: its two interrupts
static_assert(quiet_passes_needed(NEVER_IDLE) == MAX_READY_BLOCKS);

struct Core {
    Options options;
    ns_t now = 0;
    ns_t limit = 0;
    std::uint64_t frame_limit = UINT64_MAX;  // run until the codec has clocked this many
    std::uint64_t seq = 0;
    std::priority_queue<Event, std::vector<Event>, EventLater> queue;

    Slot slots[BSP_ICU_VECTOR_MAX_ENTRIES];
    SlotSet pending;                          // requested, enabled slots
    std::array<SlotSet, EVENT_COUNT> linked;  // the slots each event is linked to
    int level = THREAD_LEVEL;
    IRQn_Type irq = FSP_INVALID_VECTOR;

    bool activity = true;            // the running pass touched the hardware or was interrupted
    std::uint64_t quiet_passes = 0;  // passes in a row without activity
    std::uint64_t interrupts_since_idle = NEVER_IDLE;

    EventSink event_sink;
    ConsoleSink console_sink;
    AudioSource audio_source;
    AudioSink audio_sink;

    bool powered = false;
    bool in_firmware = false;  // the firmware's context is running (inside run_until)
};

Core g_core;

inline Core& core() {
    return g_core;
}

// ---- Execution contexts ------------------------------------------------------------------

void switch_to_firmware() {
    Core& c = core();
    c.in_firmware = true;
    context_switch_to_firmware();
    c.in_firmware = false;
}

// Host code that calls firmware functions directly (outside run_until) touches the board
// from the simulator's own context: time passes, but there is no other context to return to.
void yield_if_due() {
    Core& c = core();
    // The frame count matters only to run_until_frames; other runs leave frame_limit unset.
    if (c.in_firmware && (c.now >= c.limit ||
                          (c.frame_limit != UINT64_MAX && ssi_frames_clocked() >= c.frame_limit))) {
        context_yield_to_board();
    }
}

// ---- Interrupt dispatch ------------------------------------------------------------------

// Runs every pending, enabled interrupt more urgent than the running level, most urgent
// first (equal priorities: the lower slot first).
void dispatch() {
    Core& c = core();
    while (c.pending.any()) {
        int best = -1;
        c.pending.for_each([&c, &best](int i) {
            const Slot& s = c.slots[i];
            if (s.enabled && s.priority < c.level &&
                (best < 0 || s.priority < c.slots[best].priority)) {
                best = i;
            }
        });
        if (best < 0) {
            return;
        }
        Slot& slot = c.slots[best];
        c.pending.reset(best);
        int saved_level = c.level;
        IRQn_Type saved_irq = c.irq;
        c.level = slot.priority;
        c.irq = best;
        c.activity = true;
        c.interrupts_since_idle = std::min(c.interrupts_since_idle + 1, NEVER_IDLE);
        fsp_vector_t handler = g_vector_table[best];
        if (handler != nullptr) {
            handler();
        } else {
            log_event("fault", "no-handler-slot-" + std::to_string(best));
        }
        c.level = saved_level;
        c.irq = saved_irq;
    }
}

// Lets time run to target: each hardware event at its own time, with the interrupts it
// makes due run at once (they preempt whatever the firmware was doing).
void advance(ns_t target) {
    Core& c = core();
    while (!c.queue.empty() && c.queue.top().t <= target) {
        // The event leaves the queue at once: top() is const only to guard the heap's order.
        Event e = std::move(const_cast<Event&>(c.queue.top()));
        c.queue.pop();
        c.now = std::max(c.now, e.t);
        e.fn();
        dispatch();
    }
    c.now = std::max(c.now, target);
}

void touch(ns_t cost) {
    Core& c = core();
    c.activity = true;
    advance(c.now + cost);
    dispatch();
    yield_if_due();
}

// ---- Start-up from reset -----------------------------------------------------------------

// Watchdog start bits of the option-setting word: a 0 starts the watchdog after reset.
constexpr std::uint32_t OFS0_IWDTSTRT = 1u << 1;
constexpr std::uint32_t OFS0_WDTSTRT = 1u << 17;

// The watchdogs are not modelled beyond this: one the option-setting word starts would
// reset a firmware that never services it, so the log says so.
void check_watchdogs(std::uint32_t ofs0) {
    if ((ofs0 & OFS0_IWDTSTRT) == 0) {
        log_event("watchdog", "iwdt started");
    }
    if ((ofs0 & OFS0_WDTSTRT) == 0) {
        log_event("watchdog", "wdt started");
    }
}

void firmware_entry() {
    // The start-up code: floating-point unit on and vector table set, then the hook at
    // each stage, clocks, data initialisation (done by the host's loader), the event links,
    // and main.
    log_event("boot", "reset");
    check_watchdogs(BSP_CFG_OFS0);
    log_event("boot", "warm-start " + std::to_string(BSP_WARM_START_RESET));
    R_BSP_WarmStart(BSP_WARM_START_RESET);
    log_event("boot", "clocks " + std::to_string(BSP_CFG_ICLK_HZ));
    log_event("boot", "warm-start " + std::to_string(BSP_WARM_START_POST_CLOCK));
    R_BSP_WarmStart(BSP_WARM_START_POST_CLOCK);
    log_event("boot", "data");
    log_event("boot", "warm-start " + std::to_string(BSP_WARM_START_POST_C));
    R_BSP_WarmStart(BSP_WARM_START_POST_C);
    link_events(g_interrupt_event_link_select);
    log_event("boot", "main");
    korva_firmware_main();
    log_event("fault", "main-returned");
    for (;;) {
        touch_idle();
    }
}

}  // namespace

const Options& options() {
    return core().options;
}

void link_events(const elc_event_t* links) {
    Core& c = core();
    int linked = 0;
    for (SlotSet& set : c.linked) {
        set.clear();
    }
    for (int i = 0; i < BSP_ICU_VECTOR_MAX_ENTRIES; i++) {
        const auto event = static_cast<std::size_t>(links[i]);
        if (links[i] != ELC_EVENT_NONE) {
            linked++;
            if (event < EVENT_COUNT) {
                c.linked[event].set(i);
            }
        }
    }
    log_event("boot", "event-links " + std::to_string(linked));
}

void reset_for_test() {
    Core& c = core();
    c.now = 0;
    c.limit = 0;
    c.queue = {};
    for (Slot& s : c.slots) {
        s = Slot{};
    }
    c.pending.clear();
    for (SlotSet& set : c.linked) {
        set.clear();
    }
    c.activity = true;
    c.quiet_passes = 0;
    c.interrupts_since_idle = NEVER_IDLE;
    c.level = THREAD_LEVEL;
    c.irq = FSP_INVALID_VECTOR;
    ports_reset();
    uart_reset();
    ssi_reset();
    agt_reset();
}

void run_hardware_until(ns_t t) {
    advance(t);
    dispatch();
}

ns_t now() {
    return core().now;
}

void schedule_at(ns_t t, std::function<void()> fn) {
    Core& c = core();
    c.queue.push(Event{t, c.seq++, std::move(fn)});
}

void touch_driver_call() {
    touch(core().options.driver_call_cost_ns);
}

void touch_register() {
    touch(core().options.register_cost_ns);
}

void touch_pass() {
    Core& c = core();
    c.quiet_passes = c.activity ? 0 : c.quiet_passes + 1;
    c.activity = false;
    const bool idle = c.quiet_passes >= quiet_passes_needed(c.interrupts_since_idle);
    if (idle) {
        c.interrupts_since_idle = 0;  // proven idle: count what arrives from now on
    }
    const ns_t cost = c.options.pass_cost_ns;
    ns_t target = c.now + cost;
    const ns_t next = c.queue.empty() ? c.limit : std::min(c.limit, c.queue.top().t);
    if (c.options.skip_quiet_passes && idle && next > target) {
        // Every pass up to the next hardware event (or the end of this run) is the same
        // quiet pass: let time jump to the pass in which that event falls.
        target = c.now + (next - c.now + cost - 1) / cost * cost;
    }
    if (next > target && !c.pending.any()) {
        c.now = target;  // nothing falls due during this pass
        return;
    }
    advance(target);
    dispatch();
    yield_if_due();
}

void touch_idle() {
    // A halt loop changes nothing: the core sleeps until the next hardware event.
    Core& c = core();
    ns_t next = c.limit;
    if (!c.queue.empty()) {
        next = std::min(next, c.queue.top().t);
    }
    advance(std::max(next, c.now + 5));
    dispatch();
    yield_if_due();
}

void raise_event(elc_event_t event) {
    Core& c = core();
    const auto e = static_cast<std::size_t>(event);
    if (e >= EVENT_COUNT) {
        return;
    }
    // A disabled slot's request would be cleared by its driver before it enables the slot,
    // so it is not kept.
    c.linked[e].for_each([&c](int i) {
        if (c.slots[i].enabled) {
            c.pending.set(i);
        }
    });
}

void irq_enable(IRQn_Type irq, std::uint8_t priority, void* owner) {
    Core& c = core();
    if (irq < 0 || irq >= BSP_ICU_VECTOR_MAX_ENTRIES) {
        return;
    }
    Slot& s = c.slots[irq];
    // A driver clears a stale request before it enables its slot.
    c.pending.reset(irq);
    s.enabled = true;
    s.priority = priority;
    s.owner = owner;
}

IRQn_Type current_irq() {
    return core().irq;
}

void* irq_owner(IRQn_Type irq) {
    if (irq < 0 || irq >= BSP_ICU_VECTOR_MAX_ENTRIES) {
        return nullptr;
    }
    return core().slots[irq].owner;
}

void log_event(std::string_view name, std::string_view value) {
    Core& c = core();
    if (c.event_sink) {
        c.event_sink(c.now, name, value);
    }
}

void console_byte(std::uint8_t byte) {
    Core& c = core();
    if (c.console_sink) {
        c.console_sink(byte);
    }
}

void audio_out(std::uint64_t first, std::span<const std::int32_t> interleaved) {
    Core& c = core();
    if (c.audio_sink) {
        c.audio_sink(first, interleaved);
    }
}

void audio_in(std::uint64_t first, std::span<std::int32_t> interleaved) {
    Core& c = core();
    std::fill(interleaved.begin(), interleaved.end(), 0);
    if (c.audio_source) {
        c.audio_source(first, interleaved);
    }
}

}  // namespace detail

// ---- The simulator's interface -------------------------------------------------------------

using detail::core;

void configure(const Options& options) {
    core().options = options;
}

void set_event_sink(EventSink sink) {
    core().event_sink = std::move(sink);
}

void set_console_sink(ConsoleSink sink) {
    core().console_sink = std::move(sink);
}

void set_audio(AudioSource source, AudioSink sink) {
    core().audio_source = std::move(source);
    core().audio_sink = std::move(sink);
}

void schedule_console_input(ns_t t, std::string bytes) {
    detail::uart_schedule_input(t, std::move(bytes));
}

void fail_ssi_open() {
    detail::ssi_fail_open();
}

void schedule_ssi_writeread_fault(ns_t t) {
    detail::ssi_schedule_writeread_fault(t);
}

void schedule_ssi_stop(ns_t t) {
    detail::ssi_schedule_stop(t);
}

void set_pass_cost(ns_t ns) {
    core().options.pass_cost_ns = ns;
}

void power_on() {
    detail::Core& c = core();
    if (c.powered) {
        std::fprintf(stderr, "korva_sim: the board can be powered on once per process\n");
        std::abort();
    }
    c.powered = true;
    detail::ports_reset();
    detail::uart_reset();
    detail::ssi_reset();
    detail::agt_reset();
    detail::context_start(detail::firmware_entry);
}

void run_until(ns_t t) {
    detail::Core& c = core();
    if (!c.powered || c.now >= t) {
        return;
    }
    c.limit = t;
    c.frame_limit = UINT64_MAX;
    detail::switch_to_firmware();
}

bool run_until_frames(std::uint64_t frames, ns_t t) {
    detail::Core& c = core();
    if (c.powered && c.now < t && detail::ssi_frames_clocked() < frames) {
        c.limit = t;
        c.frame_limit = frames;
        detail::switch_to_firmware();
        c.frame_limit = UINT64_MAX;
    }
    return detail::ssi_frames_clocked() >= frames;
}

void log_event(std::string_view name, std::string_view value) {
    detail::log_event(name, value);
}

ns_t now() {
    return core().now;
}

std::uint64_t frames_clocked() {
    return detail::ssi_frames_clocked();
}

ns_t stream_stopped_at() {
    return detail::ssi_stopped_at();
}

}  // namespace simboard

// ---- Memory and the idle instruction the firmware sees -------------------------------------

alignas(16) uint8_t g_sim_sram[BSP_SRAM_SIZE];

void sim_idle_instruction() {
    simboard::detail::touch_idle();
}
