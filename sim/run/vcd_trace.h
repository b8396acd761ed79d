// The trace of the board's pins (board_sim/board.h: Pin, PinSink) as a Value Change Dump: a
// header naming each pin as the board names it, every pin's level at time 0, then each change
// in order of simulated time at nanosecond resolution. The board gives changes ahead of and
// behind the present (pins_settled()); they wait in a small queue, ordered by time and then
// by arrival, until no earlier change can come, and are then written out, so the file is in
// order of time and the queue holds no more than the changes of the window between the two
// (well under a millisecond of simulated time). Changes at one time are written once each pin's
// last level at that time is known; one that leaves a pin as it was writes nothing. The same
// changes give the same bytes. Written through an OutputFile (output_file.h): a temporary file
// moved into place by commit(), nothing left behind otherwise.
//
// Contexts: host code of the run, main thread; change() from the board's pin sink, inside runs.
// Errors throw std::runtime_error (the file) or std::logic_error (a change behind what the board
// said had settled) with a one-line message.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board_sim/board.h"
#include "korva_sim/core/time.h"
#include "korva_sim/files/output_file.h"

namespace korva_sim {

class VcdTrace {
  public:
    // Opens the output (failing at once on an unwritable path); with `frame_clock` false the
    // word select is not among the pins.
    VcdTrace(const std::string& path, bool frame_clock);

    // A change from the board; `settled` is pins_settled() at the time it comes.
    void change(ns_t t, board_sim::Pin pin, board_sim::Level level, ns_t settled);
    // Writes out every change still waiting (a byte's bits going out past the end included)
    // and the end of the run as the last time, then finishes the file; commit() places it.
    void finish(ns_t end);
    void commit() { file_.commit(); }

  private:
    struct Change {
        ns_t t;
        std::uint64_t seq;
        board_sim::Pin pin;
        board_sim::Level level;
    };
    void write_until(ns_t settled);
    void write_time(ns_t t);
    void write_header();
    void write_dump(const std::array<char, board_sim::kPinCount>& levels);

    OutputFile file_;
    bool frame_clock_;
    std::vector<Change> waiting_;  // a heap, earliest first
    std::uint64_t seq_ = 0;
    ns_t settled_ = 0;     // changes before this time have all been written
    ns_t last_time_ = -1;  // the last time written, -1 before the first
    bool dumped_ = false;  // the levels at time 0 have been written
    std::array<char, board_sim::kPinCount> written_{};  // each pin's level as written
    std::string text_;
};

}  // namespace korva_sim
