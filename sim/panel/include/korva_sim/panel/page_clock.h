// Where a page's keys and SW1 changes land on the board's time line. The page stamps each with
// the time the person made it, on the page's own clock (the event's timeStamp); it reaches the
// simulator later, after whatever held up the page's main thread and the connection. The lag
// of an event is its arrival minus its page time (the two clocks have no common start, so
// only the differences of lags mean anything). A page's event goes at its page time plus the
// smallest lag of that page's events over the last kLagWindow of arrivals plus kLagHeadroom
// times their spread (largest minus smallest), so that a page whose main thread is slow has
// all its events delayed alike and their spacing kept: a press keeps its length, and a release
// never comes before its press. The spread is taken twice over because the lags of a busy main
// thread have a long tail: throttled six times and kept busy, its ticks came 25 to 330 ms late
// over a few seconds. While the page holds SW1 the lag stays as it was at the press, so that
// the release lands the press's own length after it.
//
// Whatever times a page sends, an event never goes before its arrival, before the page's last
// event of its kind (keys and SW1 apart, since SW1 never waits behind keys), or more than
// kMaxInputDelay after its arrival: a page can delay its own input by at most that, and reorder
// none of it. An event without a page time goes at its arrival, in order. A page also sends a
// tick now and then, the time a timer of its own was due: its lag counts as an event's, so
// that a main thread that has become slow is known before the next press.
//
// The wall clock here is the host's steady clock, in nanoseconds: the server stamps arrivals
// with it and the board's thread converts them to board time with one reading of both clocks
// (PanelClock), as the board runs paced to that clock (or to a sound device, which keeps
// within a few parts per million of it).
//
// Contexts: any thread; a PageClock belongs to one page and is used under its owner's lock.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "korva_sim/core/time.h"

namespace korva_sim {

// The longest a page's input is delayed past its arrival.
inline constexpr ns_t kMaxInputDelay = kNsPerS;
// The stretch of arrivals whose lags set the delay, and how many times their spread it adds.
inline constexpr ns_t kLagWindow = 10 * kNsPerS;
inline constexpr ns_t kLagHeadroom = 2;

// The host's steady clock now, in nanoseconds.
ns_t steady_now_ns();

// The board's time and the steady clock read at one moment.
struct PanelClock {
    ns_t board = 0;
    ns_t wall = 0;
    // The board time of a moment of the steady clock.
    ns_t board_at(ns_t wall_time) const { return board - (wall - wall_time); }
};

// Commands as the board takes them: what, and when on the board's time line.
struct PlacedKey {
    std::uint8_t byte = 0;
    ns_t at = 0;
};
struct PlacedSw1 {
    bool down = false;
    ns_t at = 0;
};

class PageClock {
  public:
    // The board time of a key the page made at `page_time` (its clock, ns; none if it gave
    // none) that arrived at `arrival` (board time).
    ns_t key(std::optional<ns_t> page_time, ns_t arrival);
    // The same for a change of SW1 (down: a hold begins).
    ns_t sw1(bool down, std::optional<ns_t> page_time, ns_t arrival);
    // A tick of the page, due at `page_time`, that arrived at `arrival`: its lag only.
    void tick(ns_t page_time, ns_t arrival);

  private:
    static constexpr int kBuckets = 10;  // of kBucketNs each
    static constexpr ns_t kBucketNs = kLagWindow / kBuckets;
    static constexpr ns_t kNone = std::numeric_limits<ns_t>::min();
    struct Bucket {
        std::int64_t index = kNone;
        ns_t least = 0;  // the smallest and largest lag of the bucket's arrivals
        ns_t most = 0;
    };

    static std::int64_t bucket_of(ns_t t);
    ns_t place(std::optional<ns_t> page_time, ns_t arrival, ns_t& last);
    void note_lag(ns_t lag, ns_t arrival);
    // The lag an event that arrives at `arrival` is given: the window's smallest plus
    // kLagHeadroom times its spread.
    ns_t delay_lag(ns_t arrival) const;

    std::array<Bucket, kBuckets> buckets_{};
    std::optional<ns_t> held_lag_;  // the lag kept while the page holds SW1
    ns_t last_key_ = kNone;
    ns_t last_sw1_ = kNone;
};

}  // namespace korva_sim
