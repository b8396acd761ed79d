// Putting a finished tour in place, all or nothing.
#include "tour_publish.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "korva_sim/files/output_file.h"

namespace korva_sim {

void publish_tour(const std::filesystem::path& stage, const std::filesystem::path& dir,
                  const std::vector<std::string>& results,
                  const std::vector<std::string>& pictures) {
    namespace fs = std::filesystem;
    // Every destination is checked and given its file (as an output's temporary file beside
    // it) before the first one is moved into place, so that a destination in the way (a
    // folder, an unwritable file) leaves `dir` as it was. Whatever else is at a name (a link,
    // a FIFO) is replaced, never followed or opened: the names are the tour's, not the user's.
    std::vector<std::unique_ptr<OutputFile>> outputs;
    for (const std::string& name : results) {
        outputs.push_back(std::make_unique<OutputFile>(
            (dir / name).string(), OutputFile::Writes::in_order, OutputFile::Existing::replaced));
        outputs.back()->adopt((stage / name).string());
        outputs.back()->finish();
    }
    // Pictures of an earlier tour that this one could not draw would not match the sound.
    std::vector<fs::path> stale;
    for (const std::string& picture : pictures) {
        std::error_code ec;
        if (fs::exists(stage / picture, ec)) {
            continue;
        }
        const fs::path old = dir / picture;
        const fs::file_status st = fs::symlink_status(old, ec);
        if (fs::is_directory(st)) {
            throw std::runtime_error(old.string() +
                                     ": cannot remove the old picture: " + std::strerror(EISDIR));
        }
        if (fs::exists(st)) {
            stale.push_back(old);
        }
    }
    for (const auto& output : outputs) {
        output->commit();
    }
    std::error_code ec;
    for (const fs::path& old : stale) {
        fs::remove(old, ec);
    }
}

}  // namespace korva_sim
