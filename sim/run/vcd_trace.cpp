// The pin trace's Value Change Dump file (vcd_trace.h).
#include "vcd_trace.h"

#include <stdexcept>

namespace korva_sim {

namespace {

// Text gathered before it goes to the file.
constexpr std::size_t kTextBytes = 4096;

}  // namespace

VcdTrace::VcdTrace(const std::string& path, bool frame_clock)
    : file_(path), writer_(frame_clock, 0) {}

void VcdTrace::change(ns_t t, board_sim::Pin pin, board_sim::Level level, ns_t settled) {
    if (!order_.add({t, pin, level})) {
        throw std::logic_error("--trace: a pin changed at " + format_time(t) +
                               " s, after the trace had been written to " +
                               format_time(order_.settled()) + " s");
    }
    order_.take_before(settled, [this](const PinChange& c) { writer_.change(c); });
    if (writer_.text().size() >= kTextBytes) {
        file_.write(writer_.text());
        writer_.text().clear();
    }
}

void VcdTrace::finish(ns_t end) {
    order_.take_all([this](const PinChange& c) { writer_.change(c); });
    writer_.finish(end);
    file_.write(writer_.text());
    writer_.text().clear();
    file_.finish();
}

}  // namespace korva_sim
