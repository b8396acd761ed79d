// Text for HTML pages.
#include "html.h"

#include <stdexcept>

namespace korva_sim {

// Works on single bytes, so UTF-8 text passes through intact. Apostrophes are left alone: the
// result fits element text and double-quoted attributes. Escape once only, since a second pass
// turns &lt; into &amp;lt;.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Consumes `page` from the front and never rescans inserted values, so braces inside a value stay
// as text.
std::string fill_template(std::string_view page, const std::map<std::string, std::string>& values) {
    std::string out;
    while (true) {
        std::size_t open = page.find("{{");
        if (open == std::string_view::npos) {
            out += page;
            return out;
        }
        std::size_t close = page.find("}}", open);
        if (close == std::string_view::npos) {
            throw std::logic_error("page template: {{ without }}");
        }
        out += page.substr(0, open);
        // The name is matched exactly, spaces included. For "{{ab}}", open is 0 and close is 4,
        // giving two characters from index 2.
        std::string name(page.substr(open + 2, close - open - 2));
        auto it = values.find(name);
        if (it == values.end()) {
            throw std::logic_error("page template: no value for {{" + name + "}}");
        }
        out += it->second;
        page.remove_prefix(close + 2);
    }
}

}  // namespace korva_sim
