// The pin trace's Value Change Dump (vcd_trace.h).
#include "vcd_trace.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace korva_sim {

namespace {

using board_sim::Level;
using board_sim::Pin;

struct PinName {
    Pin pin;
    char code;         // the identifier of the pin's value changes
    const char* name;  // the signal's name: port, pin and function
};

constexpr std::array<PinName, board_sim::kPinCount> kPins{{
    {Pin::led, 'l', "P1_06_LED"},
    {Pin::sw1, 's', "P1_07_SW1"},
    {Pin::ctrl, 'c', "P11_01_CTRL"},
    {Pin::console_txd, 't', "P1_09_TXD9"},
    {Pin::console_rxd, 'r', "P1_10_RXD9"},
    {Pin::ssi_ws, 'w', "P4_04_SSI_WS"},
}};

constexpr std::size_t index_of(Pin pin) {
    return static_cast<std::size_t>(pin);
}

static_assert([] {
    for (std::size_t i = 0; i < kPins.size(); i++) {
        if (index_of(kPins[i].pin) != i) {
            return false;
        }
    }
    return true;
}());

char level_char(Level level) {
    switch (level) {
        case Level::low:
            return '0';
        case Level::high:
            return '1';
        case Level::off:
            return 'z';
    }
    return 'x';
}

// Earliest first: the heap's order is "later" (std::push_heap keeps the greatest on top).
bool later(const auto& a, const auto& b) {
    return a.t != b.t ? a.t > b.t : a.seq > b.seq;
}

bool traced(Pin pin, bool frame_clock) {
    return pin != Pin::ssi_ws || frame_clock;
}

}  // namespace

VcdTrace::VcdTrace(const std::string& path, bool frame_clock)
    : file_(path), frame_clock_(frame_clock) {
    written_.fill('x');
    write_header();
}

void VcdTrace::write_header() {
    text_ +=
        "$comment korva_sim: the simulated board's pins in simulated time $end\n"
        "$timescale 1 ns $end\n"
        "$scope module korva_board $end\n";
    for (const PinName& p : kPins) {
        if (traced(p.pin, frame_clock_)) {
            text_ += "$var wire 1 ";
            text_ += p.code;
            text_ += ' ';
            text_ += p.name;
            text_ += " $end\n";
        }
    }
    text_ += "$upscope $end\n$enddefinitions $end\n";
    file_.write(text_);
    text_.clear();
}

void VcdTrace::write_time(ns_t t) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, t).ptr;
    text_ += '#';
    text_.append(digits, end);
    text_ += '\n';
    last_time_ = t;
}

void VcdTrace::change(ns_t t, Pin pin, Level level, ns_t settled) {
    if (t < settled_) {
        throw std::logic_error("--trace: a pin changed at " + format_time(t) +
                               " s, after the trace had been written to " + format_time(settled_) +
                               " s");
    }
    if (!traced(pin, frame_clock_)) {
        return;
    }
    waiting_.push_back({t, seq_++, pin, level});
    std::push_heap(waiting_.begin(), waiting_.end(), [](auto& a, auto& b) { return later(a, b); });
    write_until(settled);
}

// Writes every change before `until`: each time whole, since no change before `until` can
// come any more.
void VcdTrace::write_until(ns_t until) {
    settled_ = std::max(settled_, until);
    const auto heap_order = [](auto& a, auto& b) { return later(a, b); };
    while (!waiting_.empty() && waiting_.front().t < settled_) {
        const ns_t t = waiting_.front().t;
        std::array<char, board_sim::kPinCount> levels = written_;
        while (!waiting_.empty() && waiting_.front().t == t) {
            std::pop_heap(waiting_.begin(), waiting_.end(), heap_order);
            const Change& c = waiting_.back();
            levels[index_of(c.pin)] = level_char(c.level);
            waiting_.pop_back();
        }
        if (!dumped_) {
            // The levels at time 0, every pin's, as the models' reset gave them.
            write_dump(t == 0 ? levels : written_);
            if (t == 0) {
                written_ = levels;
            }
        }
        for (const PinName& p : kPins) {
            const char level = levels[index_of(p.pin)];
            if (level != written_[index_of(p.pin)]) {
                if (last_time_ != t) {
                    write_time(t);
                }
                text_ += level;
                text_ += p.code;
                text_ += '\n';
                written_[index_of(p.pin)] = level;
            }
        }
        if (text_.size() >= 4096) {
            file_.write(text_);
            text_.clear();
        }
    }
}

void VcdTrace::write_dump(const std::array<char, board_sim::kPinCount>& levels) {
    write_time(0);
    text_ += "$dumpvars\n";
    for (const PinName& p : kPins) {
        if (traced(p.pin, frame_clock_)) {
            text_ += levels[index_of(p.pin)];
            text_ += p.code;
            text_ += '\n';
        }
    }
    text_ += "$end\n";
    dumped_ = true;
}

void VcdTrace::finish(ns_t end) {
    ns_t latest = end;
    for (const Change& c : waiting_) {
        latest = std::max(latest, c.t);
    }
    write_until(latest + 1);
    if (!dumped_) {
        write_dump(written_);
    }
    if (end > last_time_) {
        write_time(end);
    }
    file_.write(text_);
    text_.clear();
    file_.finish();
}

}  // namespace korva_sim
