// The pin trace's order and its Value Change Dump text (korva_sim/run/pin_vcd.h).
#include "korva_sim/run/pin_vcd.h"

#include <algorithm>
#include <charconv>

namespace korva_sim {

namespace {

using board_sim::Level;
using board_sim::ns_t;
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

// The heap's order: std::push_heap keeps the greatest on top, so "greater" is "later".
template <typename W>
bool later(const W& a, const W& b) {
    return a.change.t != b.change.t ? a.change.t > b.change.t : a.seq > b.seq;
}

}  // namespace

// ---- PinOrder ------------------------------------------------------------------------------

bool PinOrder::add(const PinChange& change) {
    if (change.t < settled_) {
        return false;
    }
    waiting_.push_back({change, seq_++});
    std::push_heap(waiting_.begin(), waiting_.end(), later<Waiting>);
    return true;
}

PinChange PinOrder::pop() {
    std::pop_heap(waiting_.begin(), waiting_.end(), later<Waiting>);
    const PinChange c = waiting_.back().change;
    waiting_.pop_back();
    return c;
}

// ---- VcdWriter -----------------------------------------------------------------------------

VcdWriter::VcdWriter(bool frame_clock, ns_t start) : frame_clock_(frame_clock), start_(start) {
    written_.fill('x');
    text_ +=
        "$comment korva_sim: the simulated board's pins in simulated time $end\n"
        "$timescale 1 ns $end\n"
        "$scope module korva_board $end\n";
    for (const PinName& p : kPins) {
        if (traced(p.pin)) {
            text_ += "$var wire 1 ";
            text_ += p.code;
            text_ += ' ';
            text_ += p.name;
            text_ += " $end\n";
        }
    }
    text_ += "$upscope $end\n$enddefinitions $end\n";
}

bool VcdWriter::traced(Pin pin) const {
    return pin != Pin::ssi_ws || frame_clock_;
}

void VcdWriter::write_time(ns_t t) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, t).ptr;
    text_ += '#';
    text_.append(digits, end);
    text_ += '\n';
    last_time_ = t;
}

void VcdWriter::write_dump(const Levels& levels) {
    write_time(start_);
    text_ += "$dumpvars\n";
    for (const PinName& p : kPins) {
        if (traced(p.pin)) {
            text_ += levels[index_of(p.pin)];
            text_ += p.code;
            text_ += '\n';
        }
    }
    text_ += "$end\n";
    dumped_ = true;
}

void VcdWriter::change(const PinChange& c) {
    if (!traced(c.pin)) {
        return;
    }
    if (group_t_ && *group_t_ != c.t) {
        write_group();
    }
    if (!group_t_) {
        group_t_ = c.t;
        group_ = written_;
    }
    group_[index_of(c.pin)] = level_char(c.level);
}

// The changes of one time: the levels of the $dumpvars block at the first time, then what
// differs from the levels written.
void VcdWriter::write_group() {
    const ns_t t = *group_t_;
    group_t_.reset();
    if (!dumped_) {
        write_dump(t == start_ ? group_ : written_);
        if (t == start_) {
            written_ = group_;
        }
    }
    for (const PinName& p : kPins) {
        const char level = group_[index_of(p.pin)];
        if (traced(p.pin) && level != written_[index_of(p.pin)]) {
            if (last_time_ != t) {
                write_time(t);
            }
            text_ += level;
            text_ += p.code;
            text_ += '\n';
            written_[index_of(p.pin)] = level;
        }
    }
}

void VcdWriter::finish(ns_t end) {
    if (group_t_) {
        write_group();
    }
    if (!dumped_) {
        write_dump(written_);
    }
    if (end > last_time_) {
        write_time(end);
    }
}

}  // namespace korva_sim
