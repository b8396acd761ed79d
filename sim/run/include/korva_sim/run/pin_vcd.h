// The pieces of a pin trace (board_sim/board.h: Pin, Level, PinSink) that the host's trace file
// (vcd_trace.h) and the in-page board (board_wasm/module.cpp) share: putting the board's changes
// in order of time, and writing them as a Value Change Dump.
//
// PinOrder: the board gives changes ahead of and behind the present (pins_settled()); they wait
// in a heap, ordered by time and then by arrival, until no earlier change can come, and are then
// taken in that order, so the heap holds no more than the changes of the window between the two
// (well under a millisecond of simulated time).
//
// VcdWriter: a header naming each pin as the board names them (port, pin and function), the
// levels at the trace's first time ($dumpvars), then each change at nanosecond resolution.
// Changes at one time are written once each pin's last level at that time is known; one that
// leaves a pin as it was writes nothing. The same changes give the same bytes.
//
// Contexts: host code (the simulator's main thread, the module's caller); PinOrder::add from
// the board's pin sink, inside runs. Neither throws of its own.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_sim/board.h"

namespace korva_sim {

struct PinChange {
    board_sim::ns_t t;
    board_sim::Pin pin;
    board_sim::Level level;
};

class PinOrder {
  public:
    // A change from the board. False, and the change dropped, if it lies before a time taken
    // already (a fault of the board's models).
    bool add(const PinChange& change);
    // The time before which every change has been taken.
    board_sim::ns_t settled() const { return settled_; }
    // Takes, in order, every change before `until` (a time from pins_settled()).
    template <typename Each>
    void take_before(board_sim::ns_t until, Each&& each) {
        settled_ = std::max(settled_, until);
        while (!waiting_.empty() && waiting_.front().change.t < settled_) {
            each(pop());
        }
    }
    // Takes every change still waiting, in order (at the end of a run).
    template <typename Each>
    void take_all(Each&& each) {
        while (!waiting_.empty()) {
            each(pop());
        }
    }

  private:
    struct Waiting {
        PinChange change;
        std::uint64_t seq;
    };
    PinChange pop();
    std::vector<Waiting> waiting_;  // a heap, earliest first
    std::uint64_t seq_ = 0;
    board_sim::ns_t settled_ = 0;
};

class VcdWriter {
  public:
    // The header; with `frame_clock` false the word select is not among the pins. The changes
    // at time `start` (the first time) make the levels of the $dumpvars block.
    VcdWriter(bool frame_clock, board_sim::ns_t start);
    bool traced(board_sim::Pin pin) const;
    // A change, at or after the time of the one before.
    void change(const PinChange& c);
    // The last time's changes, and the end of the run as the last time.
    void finish(board_sim::ns_t end);
    // The text written so far; the caller may take it away (clear it) at any time.
    std::string& text() { return text_; }

  private:
    using Levels = std::array<char, board_sim::kPinCount>;
    void write_time(board_sim::ns_t t);
    void write_group();
    void write_dump(const Levels& levels);

    bool frame_clock_;
    board_sim::ns_t start_;
    bool dumped_ = false;
    std::optional<board_sim::ns_t> group_t_;  // the time whose changes are being gathered
    Levels group_{};
    Levels written_{};
    board_sim::ns_t last_time_ = -1;
    std::string text_;
};

}  // namespace korva_sim
