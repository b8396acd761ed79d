// Standard output through a bounded queue and a writer thread (see stdout_queue.h).
#include "korva_sim/files/stdout_queue.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace korva_sim::stdout_queue {

namespace {

// Shared by the main thread and the writer, which may outlive the run blocked in a write
// nobody reads: it keeps its own reference.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::string queue;
    bool ended = false;    // the run has ended: writers wait for room
    bool closing = false;  // the writer stops once the queue is empty
    bool writing = false;  // the writer holds bytes it has taken from the queue
    int error = 0;
    std::uint64_t dropped = 0;
    std::chrono::steady_clock::time_point progress;  // the reader last took bytes
    std::function<void()> on_error;
};

constexpr std::size_t kWriteChunk = 64 * 1024;

std::shared_ptr<State> g_state;  // while active
std::shared_ptr<State> g_last;   // the last queue, for its counts after finish()
std::thread g_writer;

void writer(std::shared_ptr<State> s) {
    // Signals are the main thread's to take (stop_signals.h).
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&signals, sig);
    }
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::string chunk;
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->changed.wait(lock, [&] { return !s->queue.empty() || s->closing; });
        if (s->queue.empty()) {
            return;
        }
        const std::size_t n = std::min(s->queue.size(), kWriteChunk);
        chunk.assign(s->queue, 0, n);
        s->queue.erase(0, n);
        s->writing = true;
        lock.unlock();
        int err = 0;
        for (std::size_t done = 0; done < chunk.size();) {
            const ssize_t w = ::write(STDOUT_FILENO, chunk.data() + done, chunk.size() - done);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                err = w < 0 ? errno : EIO;
                break;
            }
            done += static_cast<std::size_t>(w);
            const std::lock_guard progress(s->mutex);
            s->progress = std::chrono::steady_clock::now();
            s->changed.notify_all();
        }
        lock.lock();
        s->writing = false;
        if (err != 0) {
            s->error = err;
            s->queue.clear();
            s->changed.notify_all();
            auto on_error = s->on_error;
            lock.unlock();
            if (on_error) {
                on_error();
            }
            return;
        }
        s->changed.notify_all();
    }
}

// Whether the reader has taken nothing for kStallLimit while bytes wait.
bool stalled(const State& s) {
    return std::chrono::steady_clock::now() - s.progress >= kStallLimit;
}

// Waits (with the lock held by `lock`) until the queue is empty or the reader has stalled;
// what is left is dropped.
void drain_locked(State& s, std::unique_lock<std::mutex>& lock) {
    while ((!s.queue.empty() || s.writing) && s.error == 0 && !stalled(s)) {
        s.changed.wait_until(lock, s.progress + kStallLimit);
    }
    s.dropped += s.queue.size();
    s.queue.clear();
}

}  // namespace

void start(std::function<void()> on_error) {
    if (g_state) {
        return;
    }
    g_state = std::make_shared<State>();
    g_last = g_state;
    g_state->on_error = std::move(on_error);
    g_state->progress = std::chrono::steady_clock::now();
    g_writer = std::thread(writer, g_state);
}

bool active() {
    return g_state != nullptr;
}

void write(std::string_view bytes) {
    State& s = *g_state;
    std::unique_lock lock(s.mutex);
    while (!bytes.empty() && s.error == 0) {
        const std::size_t room = kCapacity - std::min(kCapacity, s.queue.size());
        const std::size_t n = std::min(room, bytes.size());
        if (n > 0) {
            if (s.queue.empty() && !s.writing) {
                s.progress = std::chrono::steady_clock::now();  // the reader is not behind
            }
            s.queue.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            s.changed.notify_all();
            continue;
        }
        if (!s.ended || stalled(s)) {
            s.dropped += bytes.size();
            return;
        }
        s.changed.wait_until(lock, s.progress + kStallLimit);
    }
}

void run_ended() {
    if (g_state) {
        const std::lock_guard lock(g_state->mutex);
        g_state->ended = true;
    }
}

void drain() {
    if (g_state) {
        std::unique_lock lock(g_state->mutex);
        drain_locked(*g_state, lock);
    }
}

void finish() {
    if (!g_state) {
        return;
    }
    State& s = *g_state;
    {
        std::unique_lock lock(s.mutex);
        s.ended = true;
        drain_locked(s, lock);
        s.closing = true;
        s.changed.notify_all();
        if (s.writing && s.error == 0) {
            // The writer is blocked in a write nobody reads: it is left to end with the
            // process.
            g_writer.detach();
        }
    }
    if (g_writer.joinable()) {
        g_writer.join();
    }
    g_state.reset();
}

std::uint64_t dropped() {
    if (!g_last) {
        return 0;
    }
    const std::lock_guard lock(g_last->mutex);
    return g_last->dropped;
}

int error() {
    if (!g_last) {
        return 0;
    }
    const std::lock_guard lock(g_last->mutex);
    return g_last->error;
}

}  // namespace korva_sim::stdout_queue
