// Output files that are either complete or not there.
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korva_sim {

namespace {

// Collects output in a hidden temporary file and renames it over the destination on commit, so a
// reader never finds a half-written file under the final name. The states run from open to
// finished to committed, and file_ and finished_ tell the destructor what is left to remove.
// Standard output takes the same calls but has no temporary file.
std::string temp_path_for(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The file stays in the destination's directory because rename cannot cross file systems. For
    // process 42, out/a.wav becomes out/.a.wav.part.42.
    return dir + "." + base + ".part." + std::to_string(::getpid());
}

// The reason comes from errno, which is why the directory check sets EISDIR itself before calling.
[[noreturn]] void fail(const std::string& path, const char* what) {
    throw std::runtime_error(path + ": " + what + ": " + std::strerror(errno));
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    if (path_ == "-") {
        is_stdout_ = true;
        file_ = stdout;
        return;
    }
    if (path_.empty()) {
        throw std::runtime_error("an output path is empty");
    }
    // A directory in the way would only show when the finished file is moved into place,
    // after the other outputs have been: refuse it before anything is written.
    struct stat st {};
    if (path_.back() == '/' || (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        errno = EISDIR;
        fail(path_, "cannot write");
    }
    temp_ = temp_path_for(path_);
    file_ = std::fopen(temp_.c_str(), "wb");
    if (file_ == nullptr) {
        fail(path_, "cannot write");
    }
}

// After a successful commit neither branch applies. Standard output is borrowed and is not closed
// here.
OutputFile::~OutputFile() {
    if (file_ != nullptr && !is_stdout_) {
        std::fclose(file_);
        std::remove(temp_.c_str());
    } else if (finished_) {
        std::remove(temp_.c_str());
    }
}

void OutputFile::write(std::string_view bytes) {
    if (file_ == nullptr) {
        return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        fail(path_, "cannot write");
    }
}

void OutputFile::flush() {
    if (file_ != nullptr) {
        std::fflush(file_);
    }
}

void OutputFile::finish() {
    if (is_stdout_) {
        std::fflush(stdout);
        return;
    }
    if (file_ == nullptr) {
        return;
    }
    std::FILE* f = file_;
    // Cleared before closing, so the destructor cannot close the same stream again if this throws.
    file_ = nullptr;
    if (std::fflush(f) != 0 || std::fclose(f) != 0) {
        std::remove(temp_.c_str());
        fail(path_, "cannot write");
    }
    finished_ = true;
}

void OutputFile::commit() {
    // Does nothing if the caller has already finished the file. Standard output never sets
    // finished_, so it returns below without a rename.
    finish();
    if (!finished_) {
        return;
    }
    finished_ = false;
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        std::remove(temp_.c_str());
        fail(path_, "cannot write");
    }
}

}  // namespace korva_sim
