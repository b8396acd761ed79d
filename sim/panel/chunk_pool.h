// Buffers for the pieces of files on their way to clients: at most a fixed number of chunks
// of a fixed size, shared by every response, so that the memory of all responses together is
// bounded however many clients fetch how large files. A response takes a chunk, fills it,
// writes it and gives it back; one that finds none waits in line and gets the next chunk
// given back, so that the responses take turns.
//
// Contexts: the panel's network thread only; handlers are run through its io_context.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace korva_sim {

class ChunkPool {
  public:
    using Chunk = std::unique_ptr<char[]>;
    using Waiter = std::function<void(Chunk)>;

    ChunkPool(boost::asio::io_context& ioc, std::size_t count, std::size_t bytes)
        : ioc_(ioc), count_(count), bytes_(bytes) {}

    std::size_t chunk_bytes() const { return bytes_; }

    // Calls `ready` with a chunk (from the io_context, never from within this call).
    void acquire(Waiter ready) {
        if (free_.empty() && made_ < count_) {
            free_.push_back(std::make_unique<char[]>(bytes_));
            made_++;
        }
        if (free_.empty()) {
            waiting_.push_back(std::move(ready));
            return;
        }
        Chunk chunk = std::move(free_.back());
        free_.pop_back();
        hand(std::move(ready), std::move(chunk));
    }

    // Gives a chunk back: to the response that has waited longest, if one waits.
    void release(Chunk chunk) {
        if (!chunk) {
            return;
        }
        if (waiting_.empty()) {
            free_.push_back(std::move(chunk));
            return;
        }
        Waiter next = std::move(waiting_.front());
        waiting_.pop_front();
        hand(std::move(next), std::move(chunk));
    }

  private:
    void hand(Waiter ready, Chunk chunk) {
        boost::asio::post(ioc_, [ready = std::move(ready), chunk = std::move(chunk)]() mutable {
            ready(std::move(chunk));
        });
    }

    boost::asio::io_context& ioc_;
    std::size_t count_;
    std::size_t bytes_;
    std::size_t made_ = 0;
    std::vector<Chunk> free_;
    std::deque<Waiter> waiting_;
};

}  // namespace korva_sim
