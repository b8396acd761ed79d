// The files of a static site served beside the front panel.
#include "site_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace korva_sim {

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

std::optional<std::string> read_site_file(const std::string& dir, std::string_view name) {
    if (dir.empty() || !site_name_allowed(name)) {
        return std::nullopt;
    }
    const std::filesystem::path path = std::filesystem::path(dir) / std::string(name);
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || status.type() != std::filesystem::file_type::regular) {
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxSiteFile) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        return std::nullopt;
    }
    return data;
}

}  // namespace korva_sim
