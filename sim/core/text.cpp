// Text as the program's messages quote it.
#include "korva_sim/core/text.h"

#include <algorithm>
#include <cstdio>

namespace korva_sim {

// Makes text fit for a one-line message, by escaping unprintable bytes or by flattening newlines.
std::string printable(std::string_view text) {
    std::string out;
    for (unsigned char ch : text) {
        if (ch >= 0x20 && ch < 0x7F) {
            out += static_cast<char>(ch);
        } else {
            // Four characters and the terminator: byte 0x0A gives \x0a.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", ch);
            out += hex;
        }
    }
    return out;
}

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    // Newlines are spaces by now, so "failed.\n" ends as "failed".
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace korva_sim
