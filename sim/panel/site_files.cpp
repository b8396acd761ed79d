// The files of a static site served beside the front panel.
#include "korva_sim/panel/site_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "korva_sim/core/text.h"

namespace korva_sim {

// Reads one file of a flat directory into memory for a caller that names it. The name check comes
// first: with no slash and no leading dot allowed, the joined path names a direct entry of the
// directory. A refused name, a missing file and one over the size limit all give nullopt, so the
// caller cannot tell them apart.
bool site_name_allowed(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.') {
        return false;
    }
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == '_';
        if (!plain) {
            return false;
        }
    }
    return true;
}

SiteFolder::SiteFolder(const std::string& dir)
    : dir_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!dir_) {
        throw std::runtime_error("--site " + printable(dir) +
                                 ": cannot open the folder: " + std::strerror(errno));
    }
}

std::optional<SiteFile> SiteFolder::open(std::string_view name) const {
    if (!dir_ || !site_name_allowed(name)) {
        return std::nullopt;
    }
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer (and is then refused);
    // it changes nothing for a regular file. O_NOCTTY: a terminal never becomes ours.
    SiteFile file{UniqueFd(::openat(dir_.get(), std::string(name).c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)),
                  {}};
    struct stat st {};
    if (!file.fd || ::fstat(file.fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > kMaxSiteFile) {
        return std::nullopt;
    }
    file.info.size = static_cast<std::uint64_t>(st.st_size);
    file.info.mtime_s = st.st_mtim.tv_sec;
    file.info.mtime_ns = st.st_mtim.tv_nsec;
    file.info.inode = st.st_ino;
    return file;
}

}  // namespace korva_sim
