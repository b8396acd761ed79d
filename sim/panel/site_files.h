// The files of a static site served beside the front panel (korva_sim --panel --site DIR,
// such as the board compiled for the browser): the regular files directly in DIR, looked up
// by their plain names. A name is letters, digits, '.', '-' and '_', not starting with '.',
// so that no request reaches outside DIR, into a folder of it or a hidden file; symbolic
// links are not followed, and a file longer than kMaxSiteFile is not served.
//
// Contexts: any thread; reads the file system only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korva_sim {

inline constexpr std::size_t kMaxSiteFile = 32u << 20;

// Whether `name` may name a file of the site.
bool site_name_allowed(std::string_view name);

// The bytes of the file `name` in `dir`, or nothing if it is not one the site serves.
std::optional<std::string> read_site_file(const std::string& dir, std::string_view name);

}  // namespace korva_sim
