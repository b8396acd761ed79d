// The one scratch folder a test keeps its files in: fresh, empty, of its own under the
// temporary directory, and removed with everything in it when it goes. Free of the test
// framework, so that the fuzz targets use it too.
//
// Contexts: host test code only.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace korva_test {

// A folder named after tag, this process and a count.
class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& tag = "test") {
        static std::atomic<int> counter{0};
        std::string name =
            "korva_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        for (char& ch : name) {
            if (ch == '/') {
                ch = '_';
            }
        }
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string operator/(const std::string& name) const { return file(name); }

  private:
    std::filesystem::path path_;
};

}  // namespace korva_test
