// A mutex-guarded queue of at most a fixed number of items, for handing work between the
// board's thread and the panel's network thread. push never blocks: a full queue refuses
// the item and says so, so the producer decides what to drop.
//
// Contexts: any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace korva_sim {

template <typename T>
class BoundedQueue {
  public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    // False, and the item dropped, if the queue is full.
    bool push(T item) {
        std::lock_guard lock(mutex_);
        if (items_.size() >= capacity_) {
            return false;
        }
        items_.push_back(std::move(item));
        return true;
    }

    std::optional<T> pop() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) {
            return std::nullopt;
        }
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

  private:
    std::mutex mutex_;
    std::deque<T> items_;
    std::size_t capacity_;
};

}  // namespace korva_sim
