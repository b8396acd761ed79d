// The interrupt controller: 96 slots, each linked to one event, enabled by its driver with a
// priority; a raised event makes its enabled slots pending, and pending slots run their
// handler from the vector table, nesting only a more urgent one.
//
// Contexts: see interrupts.h and runner.h.
#include "interrupts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "board_sim/runner/control.h"
#include "board_sim/runner/runner.h"

namespace board_sim::runner {
namespace {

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
constexpr std::size_t kEventCount = 512;

constexpr int kThreadLevel = 0x100;  // below every interrupt priority

struct Controller {
    Slot slots[BSP_ICU_VECTOR_MAX_ENTRIES];
    SlotSet pending;                          // requested, enabled slots
    std::array<SlotSet, kEventCount> linked;  // the slots each event is linked to
    int level = kThreadLevel;
    IRQn_Type irq = FSP_INVALID_VECTOR;
};

Controller g_controller;

Controller& controller() {
    return g_controller;
}

bool valid_slot(IRQn_Type irq) {
    return irq >= 0 && irq < BSP_ICU_VECTOR_MAX_ENTRIES;
}

// The most urgent pending slot above the running level, or -1.
int most_urgent_pending() {
    const Controller& c = controller();
    int best = -1;
    c.pending.for_each([&c, &best](int i) {
        const Slot& s = c.slots[i];
        if (s.enabled && s.priority < c.level &&
            (best < 0 || s.priority < c.slots[best].priority)) {
            best = i;
        }
    });
    return best;
}

}  // namespace

void dispatch_interrupts(IdleProof& proof) {
    Controller& c = controller();
    while (c.pending.any()) {
        const int best = most_urgent_pending();
        if (best < 0) {
            return;
        }
        c.pending.reset(best);
        const int saved_level = c.level;
        const IRQn_Type saved_irq = c.irq;
        c.level = c.slots[best].priority;
        c.irq = best;
        proof.note_interrupt();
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

bool interrupt_pending() {
    return controller().pending.any();
}

void reset_interrupts() {
    Controller& c = controller();
    for (Slot& s : c.slots) {
        s = Slot{};
    }
    c.pending.clear();
    for (SlotSet& set : c.linked) {
        set.clear();
    }
    c.level = kThreadLevel;
    c.irq = FSP_INVALID_VECTOR;
}

void link_events(const elc_event_t* links) {
    Controller& c = controller();
    int linked = 0;
    for (SlotSet& set : c.linked) {
        set.clear();
    }
    for (int i = 0; i < BSP_ICU_VECTOR_MAX_ENTRIES; i++) {
        const auto event = static_cast<std::size_t>(links[i]);
        if (links[i] != ELC_EVENT_NONE) {
            linked++;
            if (event < kEventCount) {
                c.linked[event].set(i);
            }
        }
    }
    log_event("boot", "event-links " + std::to_string(linked));
}

void raise_event(elc_event_t event) {
    Controller& c = controller();
    const auto e = static_cast<std::size_t>(event);
    if (e >= kEventCount) {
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
    if (!valid_slot(irq)) {
        return;
    }
    Controller& c = controller();
    Slot& s = c.slots[irq];
    // A driver clears a stale request before it enables its slot.
    c.pending.reset(irq);
    s.enabled = true;
    s.priority = priority;
    s.owner = owner;
}

IRQn_Type current_irq() {
    return controller().irq;
}

void* irq_owner(IRQn_Type irq) {
    return valid_slot(irq) ? controller().slots[irq].owner : nullptr;
}

}  // namespace board_sim::runner
