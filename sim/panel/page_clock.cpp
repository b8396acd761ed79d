// Where a page's input lands on the board's time line.
#include "korva_sim/panel/page_clock.h"

#include <algorithm>
#include <chrono>

namespace korva_sim {

// The bucket of a time, rounded down also below zero.
std::int64_t PageClock::bucket_of(ns_t t) {
    return t >= 0 ? t / kBucketNs : -((-t + kBucketNs - 1) / kBucketNs);
}

ns_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PageClock::note_lag(ns_t lag, ns_t arrival) {
    const std::int64_t index = bucket_of(arrival);
    Bucket& b = buckets_[static_cast<std::size_t>((index % kBuckets + kBuckets) % kBuckets)];
    if (b.index != index) {
        b = Bucket{index, lag, lag};
    } else {
        b.least = std::min(b.least, lag);
        b.most = std::max(b.most, lag);
    }
}

ns_t PageClock::delay_lag(ns_t arrival) const {
    const std::int64_t index = bucket_of(arrival);
    ns_t least = std::numeric_limits<ns_t>::max();
    ns_t most = kNone;
    for (const Bucket& b : buckets_) {
        if (b.index != kNone && b.index > index - kBuckets && b.index <= index) {
            least = std::min(least, b.least);
            most = std::max(most, b.most);
        }
    }
    return least + kLagHeadroom * (most - least);
}

ns_t PageClock::place(std::optional<ns_t> page_time, ns_t arrival, ns_t& last) {
    ns_t at = arrival;
    if (page_time) {
        note_lag(arrival - *page_time, arrival);
        const ns_t lag = held_lag_ ? *held_lag_ : delay_lag(arrival);
        at = std::clamp(*page_time + lag, arrival, arrival + kMaxInputDelay);
    }
    // The page's order holds whatever its times say.
    at = std::max(at, last);
    last = at;
    return at;
}

ns_t PageClock::key(std::optional<ns_t> page_time, ns_t arrival) {
    return place(page_time, arrival, last_key_);
}

void PageClock::tick(ns_t page_time, ns_t arrival) {
    note_lag(arrival - page_time, arrival);
}

ns_t PageClock::sw1(bool down, std::optional<ns_t> page_time, ns_t arrival) {
    const ns_t at = place(page_time, arrival, last_sw1_);
    if (down && page_time) {
        held_lag_ = at - *page_time;
    } else if (!down) {
        held_lag_.reset();
    }
    return at;
}

}  // namespace korva_sim
