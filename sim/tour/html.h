// Text for HTML pages: escaping, and filling a page template.
//
// Contexts: any; pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace korva_sim {

// `text` with & < > " written as character references.
std::string html_escape(std::string_view text);

// `page` with every {{name}} replaced by values.at(name), as given (already HTML). Throws
// std::logic_error naming a placeholder that has no value.
std::string fill_template(std::string_view page, const std::map<std::string, std::string>& values);

}  // namespace korva_sim
