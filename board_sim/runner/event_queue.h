// The runner's queue of hardware events: each event is a function to run at a simulated time,
// taken in order of time, then of scheduling.
//
// Contexts: host code of the runner.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include "board_sim/runner/run.h"  // ns_t

namespace board_sim::runner {

class EventQueue {
  public:
    void push(ns_t t, std::function<void()> fn) { queue_.push(Event{t, seq_++, std::move(fn)}); }
    bool empty() const { return queue_.empty(); }
    // The time of the earliest event; only while the queue is not empty.
    ns_t next_time() const { return queue_.top().t; }
    // The earliest event's time, or `limit` if the queue holds none before it.
    ns_t next_time_before(ns_t limit) const {
        return empty() ? limit : std::min(limit, next_time());
    }
    // Takes the earliest event out of the queue; its time is stored in t.
    std::function<void()> pop(ns_t& t) {
        // The event leaves the queue at once: top() is const only to guard the heap's order.
        Event e = std::move(const_cast<Event&>(queue_.top()));
        queue_.pop();
        t = e.t;
        return std::move(e.fn);
    }
    void clear() { queue_ = {}; }

  private:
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
    std::uint64_t seq_ = 0;
    std::priority_queue<Event, std::vector<Event>, EventLater> queue_;
};

}  // namespace board_sim::runner
