// Parsing of the simulator's scripted inputs.
#include "korva_sim/run/script.h"

#include "korva_sim/core/text.h"

#include <cstdio>
#include <stdexcept>

namespace korva_sim {

namespace {

// Turns the text of scripted options into times, bytes and small structs, refusing malformed text
// by exception. The option parsers split their argument at the first separator and hand the time
// to `parse_seconds`; typed text goes through `unescape`. Refusals end in `fail`, which never
// returns, so the code after a check can rely on what it tested. A message reads like `--press
// '1:0': the hold must be longer than 0 s`.
[[noreturn]] void fail(std::string_view what, std::string_view text, std::string_view why) {
    throw std::invalid_argument(std::string(what) + " '" + printable(text) +
                                "': " + std::string(why));
}

}  // namespace

ns_t parse_seconds(std::string_view text, std::string_view what) {
    // Digits with at most nine decimals, parsed exactly (no floating point).
    if (text.empty()) {
        fail(what, text, "expected seconds, such as 1.5");
    }
    ns_t whole = 0;
    ns_t frac = 0;
    int frac_digits = 0;
    bool dot = false;
    bool digits = false;
    for (char ch : text) {
        // A second dot falls through to the digit test and is refused there, as is a sign.
        if (ch == '.' && !dot) {
            dot = true;
            continue;
        }
        if (ch < '0' || ch > '9') {
            fail(what, text, "expected seconds, such as 1.5");
        }
        digits = true;
        if (!dot) {
            whole = whole * 10 + (ch - '0');
            // Checked at each digit, so `whole` never gets past 10000009, however long the text
            // is.
            if (whole > 1'000'000) {
                fail(what, text, "more than 1000000 seconds");
            }
        } else if (frac_digits < 9) {
            frac = frac * 10 + (ch - '0');
            frac_digits++;
        } else {
            fail(what, text, "more than nine decimals");
        }
    }
    // Both `.5` and `5.` pass; a lone `.` is what this refuses.
    if (!digits) {
        fail(what, text, "expected seconds, such as 1.5");
    }
    // Scales the fraction to nanoseconds: for 1.5, `frac` is 5 after one digit, and eight more
    // factors of ten make it 500000000.
    for (; frac_digits < 9; frac_digits++) {
        frac *= 10;
    }
    // The loop lets a whole part of exactly 1000000 through, so 1000000.0 is accepted and
    // 1000000.5 is refused here.
    if (whole == 1'000'000 && frac > 0) {
        fail(what, text, "more than 1000000 seconds");
    }
    return whole * kNsPerS + frac;
}

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i++) {
        char ch = text[i];
        if (ch != '\\') {
            out += ch;
            continue;
        }
        if (i + 1 >= text.size()) {
            fail("text", text, "ends in a lone backslash (write \\\\ for one)");
        }
        char e = text[++i];
        switch (e) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x': {
                auto hex = [&](char h) -> int {
                    if (h >= '0' && h <= '9')
                        return h - '0';
                    if (h >= 'a' && h <= 'f')
                        return h - 'a' + 10;
                    if (h >= 'A' && h <= 'F')
                        return h - 'A' + 10;
                    return -1;
                };
                // A missing digit counts as a bad one, so nothing is read past the end of the
                // text. `\x41` gives 4 * 16 + 1 = 65, the letter A.
                int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
                int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    fail("text", text, "\\x needs two hex digits");
                }
                out += static_cast<char>(hi * 16 + lo);
                // Leaves `i` on the second digit; the loop's own step moves past it.
                i += 2;
                break;
            }
            default:
                fail("text", text, "unknown escape (use \\r \\n \\t \\\\ \\xHH)");
        }
    }
    return out;
}

TypedText parse_type(std::string_view arg) {
    std::size_t eq = arg.find('=');
    if (eq == std::string_view::npos) {
        fail("--type", arg, "expected T=TEXT, such as 0.5=p");
    }
    // Only the first `=` splits, so `0.5=a=b` types `a=b`, and the text may be empty. Braces
    // evaluate left to right: a bad time is reported before a bad escape.
    return TypedText{parse_seconds(arg.substr(0, eq), "--type time"), unescape(arg.substr(eq + 1))};
}

Press parse_press(std::string_view arg) {
    std::size_t colon = arg.find(':');
    Press press{};
    // Without a colon, `colon` is npos and `substr` takes the whole argument.
    press.at = parse_seconds(arg.substr(0, colon), "--press time");
    press.hold = kShortPressHold;
    if (colon != std::string_view::npos) {
        press.hold = parse_seconds(arg.substr(colon + 1), "--press hold");
        if (press.hold == 0) {
            fail("--press", arg, "the hold must be longer than 0 s");
        }
    }
    return press;
}

Fault parse_fault(std::string_view arg) {
    std::size_t at = arg.find('@');
    if (at == std::string_view::npos) {
        fail("--fault", arg, "expected ssi-writeread@T or ssi-stop@T");
    }
    std::string_view kind = arg.substr(0, at);
    Fault fault{};
    if (kind == "ssi-writeread") {
        fault.kind = FaultKind::ssi_writeread;
    } else if (kind == "ssi-stop") {
        fault.kind = FaultKind::ssi_stop;
    } else {
        fail("--fault", arg, "unknown fault (ssi-writeread or ssi-stop)");
    }
    // With nothing after the `@`, the time is empty and `parse_seconds` refuses it.
    fault.at = parse_seconds(arg.substr(at + 1), "--fault time");
    return fault;
}

PassCostChange parse_pass_cost_change(std::string_view arg) {
    std::size_t eq = arg.find('=');
    if (eq == std::string_view::npos) {
        fail("--pass-cost-at", arg, "expected T=NS, such as 2=3000000");
    }
    PassCostChange change{parse_seconds(arg.substr(0, eq), "--pass-cost-at time"), 0};
    std::string_view ns = arg.substr(eq + 1);
    if (ns.empty()) {
        fail("--pass-cost-at", arg, "expected nanoseconds after =");
    }
    for (char ch : ns) {
        if (ch < '0' || ch > '9') {
            fail("--pass-cost-at", arg, "expected whole nanoseconds after =");
        }
        // The limit is tested after every digit, so the value cannot pass 10000000009 before it is
        // refused.
        change.pass_cost_ns = change.pass_cost_ns * 10 + (ch - '0');
        if (change.pass_cost_ns > kNsPerS) {
            fail("--pass-cost-at", arg, "more than 1000000000 ns");
        }
    }
    // Zeros alone get through the loop, as in `2=000`.
    if (change.pass_cost_ns == 0) {
        fail("--pass-cost-at", arg, "a pass costs at least 1 ns");
    }
    return change;
}

}  // namespace korva_sim
