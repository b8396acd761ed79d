// Text as the program's messages quote it.
//
// Contexts: any; pure functions.
#pragma once

#include <string>
#include <string_view>

namespace korva_sim {

// The text as messages quote it: printable ASCII as it is, any other byte as \xHH, so that a
// message stays one readable line whatever option text or path it holds.
std::string printable(std::string_view text);

// A library's message made fit for the end of a one-line message: line breaks become spaces,
// and trailing spaces and full stops go.
std::string one_line(std::string text);

}  // namespace korva_sim
