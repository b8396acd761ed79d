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

}  // namespace korva_sim
