// Fuzz target: the simulator's option and script parsers. The first byte picks the parser,
// the rest is its argument. A parser either throws std::invalid_argument with a one-line,
// printable message, or returns a value that is in range and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "korva_sim/run/script.h"

namespace {

constexpr korva_sim::ns_t kMaxNs = 1'000'000LL * 1'000'000'000LL + 999'999'999LL;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void check_time(korva_sim::ns_t t) {
    check(t >= 0 && t <= kMaxNs);
    check(korva_sim::parse_seconds(korva_sim::format_time(t), "t") == t);
}

// Every byte as \xHH: unescape must give the bytes back.
std::string escape_all(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : bytes) {
        out += "\\x";
        out += hex[ch >> 4];
        out += hex[ch & 15];
    }
    return out;
}

void parse(unsigned selector, const std::string& arg) {
    using namespace korva_sim;
    switch (selector % 6) {
        case 0:
            check_time(parse_seconds(arg, "--seconds"));
            break;
        case 1: {
            std::string bytes = unescape(arg);
            check(bytes.size() <= arg.size());
            check(unescape(escape_all(bytes)) == bytes);
            break;
        }
        case 2: {
            TypedText typed = parse_type(arg);
            check_time(typed.at);
            check(typed.bytes == unescape(arg.substr(arg.find('=') + 1)));
            break;
        }
        case 3: {
            Press press = parse_press(arg);
            check_time(press.at);
            check_time(press.hold);
            check(press.hold > 0);
            break;
        }
        case 4: {
            PassCostChange change = parse_pass_cost_change(arg);
            check_time(change.at);
            check(change.pass_cost_ns >= 1 && change.pass_cost_ns <= 1'000'000'000);
            PassCostChange again = parse_pass_cost_change(format_time(change.at) + "=" +
                                                          std::to_string(change.pass_cost_ns));
            check(again.at == change.at && again.pass_cost_ns == change.pass_cost_ns);
            break;
        }
        default: {
            Fault fault = parse_fault(arg);
            check_time(fault.at);
            check(fault.kind == FaultKind::ssi_writeread || fault.kind == FaultKind::ssi_stop);
            std::string name = fault.kind == FaultKind::ssi_stop ? "ssi-stop" : "ssi-writeread";
            Fault again = parse_fault(name + "@" + format_time(fault.at));
            check(again.kind == fault.kind && again.at == fault.at);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string arg(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        parse(data[0], arg);
    } catch (const std::invalid_argument& e) {
        // One printable line: it goes to stderr after "korva_sim: ".
        std::string message = e.what();
        check(!message.empty());
        for (unsigned char ch : message) {
            check(ch >= 0x20 && ch < 0x7F);
        }
    }
    return 0;
}
