// Standard output of a run paced as it goes (the wall clock, the terminal, the front panel,
// an audio device): what the run writes there goes through a bounded queue to a writer
// thread of its own, so that a reader that does not keep up (a pipe nobody reads, a paused
// terminal) never stops simulated time. While the run runs, bytes that do not fit are
// dropped and counted; once it has ended, what it still writes waits for room as long as the
// reader keeps taking bytes, and is dropped once the reader has taken nothing for
// kStallLimit. A failed write (EPIPE when the reader has gone, or any other error) stops the
// writer: the error is kept for the run to report, later bytes are discarded, and the
// callback given to start() is called (from the writer thread).
//
// Offline runs do not use it: their standard output is written with blocking writes (the
// reader's pace is the run's pace, nothing is lost).
//
// Contexts: host code of the simulator program; start(), write(), run_ended() and finish()
// from the main thread, one queue per process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace korva_sim {

namespace stdout_queue {

inline constexpr std::size_t kCapacity = 256 * 1024;
inline constexpr auto kStallLimit = std::chrono::milliseconds(500);

// Starts the writer thread; from now on write() takes what goes to standard output.
void start(std::function<void()> on_error);
// Whether start() was called and finish() not yet.
bool active();
// Queues bytes for standard output (see above for what happens when they do not fit).
void write(std::string_view bytes);
// From now on write() waits for room while the reader keeps taking bytes.
void run_ended();
// Waits until the queue is empty or the reader has stalled (what is left is dropped).
void drain();
// drain(), then stops the writer; standard output is written directly again.
void finish();
// Bytes dropped so far.
std::uint64_t dropped();
// The errno of the failed write, or 0.
int error();

}  // namespace stdout_queue

}  // namespace korva_sim
