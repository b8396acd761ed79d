// The files of a static site served beside the front panel (korva_sim --panel --site DIR,
// such as the board compiled for the browser): the regular files directly in DIR, looked up
// by their plain names. A name is letters, digits, '.', '-' and '_', not starting with '.',
// so that no request reaches outside DIR, into a folder of it or a hidden file. DIR is opened
// once; each file is opened relative to it without following a link and without waiting (a
// FIFO swapped in opens at once), and only what the open descriptor shows to be a regular
// file of at most kMaxSiteFile bytes is served, from that descriptor and no further than the
// size it had: whatever is put at a name after it was looked at is never what is served.
//
// Contexts: any thread; reads the file system only, never waits for a reader or writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korva_sim/core/unique_fd.h"

namespace korva_sim {

inline constexpr std::size_t kMaxSiteFile = 32u << 20;

// Whether `name` may name a file of the site.
bool site_name_allowed(std::string_view name);

// What a response says of a site file: its size, and what its validators are made of.
struct SiteFileInfo {
    std::uint64_t size = 0;
    std::int64_t mtime_s = 0;  // last modification, seconds and nanoseconds since 1970
    std::int64_t mtime_ns = 0;
    std::uint64_t inode = 0;
};

struct SiteFile {
    UniqueFd fd;  // open for reading
    SiteFileInfo info;
};

class SiteFolder {
  public:
    // No folder: nothing is served.
    SiteFolder() = default;
    // Opens the folder `dir` (a link to a folder is followed: the user names it). Throws
    // std::runtime_error with a one-line message if it cannot.
    explicit SiteFolder(const std::string& dir);

    bool enabled() const { return static_cast<bool>(dir_); }

    // The file `name`, opened, if it is one the site serves.
    std::optional<SiteFile> open(std::string_view name) const;

  private:
    UniqueFd dir_;
};

}  // namespace korva_sim
