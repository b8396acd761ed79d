// The trace of the board's pins (board_sim/board.h: Pin, PinSink) as a Value Change Dump file,
// written as the run goes (korva_sim/run/pin_vcd.h: the changes put in order of time and the
// text of each) through an OutputFile (output_file.h): a temporary file moved into place by
// commit(), nothing left behind otherwise. Its memory stays flat: the changes waiting for their
// turn and a few kilobytes of text.
//
// Contexts: host code of the run, main thread; change() from the board's pin sink, inside runs.
// Errors throw std::runtime_error (the file) or std::logic_error (a change behind what the board
// said had settled) with a one-line message.
#pragma once

#include <string>

#include "korva_sim/core/time.h"
#include "korva_sim/files/output_file.h"
#include "korva_sim/run/pin_vcd.h"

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
    OutputFile file_;
    PinOrder order_;
    VcdWriter writer_;
};

}  // namespace korva_sim
