// Output files of the simulator, all under one rule.
#include "korva_sim/files/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "korva_sim/core/stop_signals.h"
#include "korva_sim/files/stdout_queue.h"

namespace korva_sim {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferBytes = 64 * 1024;
// How long a write to a reader that does not read may wait once a stop signal has come.
constexpr int kStopWaitMs = 500;

// Whether writes to `fd` never wait for a reader (a regular file or a block device).
bool never_blocks(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}
constexpr int kMaxLinks = 40;  // as the kernel's own limit on a chain of symlinks

bool lexically_under(const std::string& path, const char* prefix) {
    return path.rfind(prefix, 0) == 0;
}

// A path the kernel makes up (/dev/stdout, /dev/fd/N, /proc/self/fd/N) names an open file
// of the process, whatever it is: such a path is written directly, never replaced.
bool is_system_path(const fs::path& path) {
    const std::string p = fs::absolute(path).lexically_normal().string();
    return lexically_under(p, "/proc/") || lexically_under(p, "/dev/fd/") || p == "/dev/stdout" ||
           p == "/dev/stderr";
}

// How an output path is written.
struct Resolved {
    bool direct = false;
    std::string target;  // the file renamed over (the last hop of a symlink chain)
    mode_t mode = 0;     // the replaced file's permissions, 0 if it does not exist
};

Resolved resolve(const std::string& path, int& err) {
    Resolved r;
    err = 0;
    if (path.back() == '/') {
        err = EISDIR;
        return r;
    }
    fs::path cur(path);
    for (int hop = 0;; hop++) {
        if (is_system_path(cur)) {
            r.direct = true;
            r.target = path;
            return r;
        }
        struct stat st {};
        if (::lstat(cur.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                err = errno;
                return r;
            }
            r.target = cur.string();
            return r;
        }
        if (S_ISLNK(st.st_mode)) {
            if (hop >= kMaxLinks) {
                err = ELOOP;
                return r;
            }
            std::error_code ec;
            fs::path to = fs::read_symlink(cur, ec);
            if (ec) {
                err = ec.value();
                return r;
            }
            cur = to.is_absolute() ? to : cur.parent_path() / to;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            err = EISDIR;
            return r;
        }
        r.target = cur.string();
        if (S_ISREG(st.st_mode)) {
            r.mode = st.st_mode & 07777;
        } else {
            r.direct = true;  // device, FIFO, socket: written, never replaced
            r.target = path;
        }
        return r;
    }
}

std::string random_suffix() {
    static std::mt19937_64 gen(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(gen()));
    return hex;
}

// The temporary file of `target`, created exclusively beside it: ".NAME.PID.RANDOM.part".
int create_temp(const std::string& target, std::string& temp) {
    const fs::path t(target);
    const fs::path dir = t.has_parent_path() ? t.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; attempt++) {
        temp = (dir / ("." + t.filename().string() + "." + std::to_string(::getpid()) + "." +
                       random_suffix() + ".part"))
                   .string();
        int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// An unnamed file for data that must be seekable before they go to a direct destination.
int create_spool() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) {
        dir = "/tmp";
    }
    std::string name = (dir / "korva_sim.XXXXXX").string();
    int fd = ::mkstemp(name.data());
    if (fd >= 0) {
        ::unlink(name.c_str());
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
}

}  // namespace

OutputFile::OutputFile(std::string path, Writes writes) : path_(std::move(path)) {
    if (path_.empty()) {
        throw std::runtime_error("an output path is empty");
    }
    target_ = path_;
    if (path_ == "-") {
        direct_ = true;
        own_fd_ = false;
        fd_ = STDOUT_FILENO;
        path_ = "standard output";
        target_ = path_;
    } else {
        int err = 0;
        Resolved r = resolve(path_, err);
        if (err != 0) {
            fail("cannot create", err);
        }
        direct_ = r.direct;
        target_ = r.target;
        if (direct_) {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) {
                fail("cannot create", errno);
            }
            // A regular file reached through /dev/stdout and the like was opened by the
            // shell: appended to, never cut short.
            struct stat st {};
            if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
                ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_APPEND);
            }
        } else {
            fd_ = create_temp(target_, temp_);
            if (fd_ < 0) {
                temp_.clear();
                fail("cannot create", errno);
            }
            if (r.mode != 0) {
                ::fchmod(fd_, r.mode);  // the replacement keeps the permissions it replaces
            }
        }
    }
    if (direct_ && writes == Writes::seeking_back) {
        if (const int err = spool_direct(); err != 0) {
            fail("cannot create a temporary file", err);
        }
    }
}

OutputFile::~OutputFile() {
    release();
}

int OutputFile::spool_direct() {
    const int spool = create_spool();
    if (spool < 0) {
        return errno;
    }
    dest_fd_ = fd_;
    fd_ = spool;
    return 0;
}

void OutputFile::release() {
    if (fd_ >= 0 && (own_fd_ || dest_fd_ >= 0)) {
        ::close(fd_);
    }
    if (dest_fd_ >= 0 && own_fd_) {
        ::close(dest_fd_);
    }
    fd_ = -1;
    dest_fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

void OutputFile::fail(const std::string& what, int err) {
    const std::string message = path_ + ": " + what + ": " + std::strerror(err);
    release();
    buffer_.clear();
    throw std::runtime_error(message);
}

void OutputFile::write_all(int fd, const char* data, std::size_t size) {
    if (fd == STDOUT_FILENO && !own_fd_ && stdout_queue::active()) {
        stdout_queue::write(std::string_view(data, size));
        return;
    }
    while (size > 0) {
        // Once a stop signal has come, a write that would block (a reader that does not read)
        // gives way to it: what the reader does not make room for within kStopWaitMs fails.
        std::size_t chunk = size;
        if (stop_signal() != 0 && !never_blocks(fd)) {
            struct pollfd out {
                fd, POLLOUT, 0
            };
            int ready = 0;
            do {
                ready = ::poll(&out, 1, kStopWaitMs);
            } while (ready < 0 && errno == EINTR);
            if (ready <= 0) {
                fail("cannot write", EINTR);
            }
            chunk = std::min<std::size_t>(size, PIPE_BUF);  // fits the room poll() saw
        }
        const ssize_t n = ::write(fd, data, chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("cannot write", n < 0 ? errno : ENOSPC);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

int OutputFile::copy_rest(int from, int to) {
    char chunk[kBufferBytes];
    for (;;) {
        const ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        write_all(to, chunk, static_cast<std::size_t>(n));
    }
}

void OutputFile::write(std::string_view bytes) {
    if (fd_ < 0) {
        return;
    }
    buffer_ += bytes;
    if (buffer_.size() >= kBufferBytes) {
        flush();
    }
}

void OutputFile::flush() {
    if (fd_ < 0 || buffer_.empty()) {
        return;
    }
    std::string pending = std::move(buffer_);
    buffer_.clear();
    write_all(fd_, pending.data(), pending.size());
}

void OutputFile::finish() {
    if (fd_ < 0) {
        return;
    }
    flush();
    if (dest_fd_ >= 0) {
        // The spool goes to the destination in one pass.
        if (::lseek(fd_, 0, SEEK_SET) != 0) {
            fail("cannot write", errno);
        }
        if (const int err = copy_rest(fd_, dest_fd_); err != 0) {
            fail("cannot write", err);
        }
        ::close(fd_);
        fd_ = dest_fd_;
        dest_fd_ = -1;
    }
    const int fd = fd_;
    fd_ = -1;
    if (own_fd_ && ::close(fd) != 0) {
        fail("cannot write", errno);
    }
    finished_ = true;
}

void OutputFile::commit() {
    finish();
    if (!finished_) {
        return;
    }
    finished_ = false;
    if (!temp_.empty()) {
        // An existing regular file is replaced by exchanging the two names and removing the
        // old file: a rename over it would make the file system write out the new file's data
        // at once (its guard for programs that replace files without syncing), which costs a
        // run of a minute of audio a third of its time. The destination is a complete file
        // throughout either way.
        struct stat st {};
        if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
            ::unlink(temp_.c_str());
        } else if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            fail("cannot move into place", errno);
        }
        temp_.clear();
    }
}

void check_distinct_outputs(const std::vector<std::pair<std::string, std::string>>& outputs) {
    struct Identity {
        bool inode = false;
        dev_t dev = 0;
        ino_t ino = 0;
        std::string path;
    };
    std::vector<std::pair<const std::pair<std::string, std::string>*, Identity>> seen;
    for (const auto& output : outputs) {
        const std::string& path = output.second;
        if (path.empty()) {
            continue;
        }
        struct stat st {};
        Identity id;
        const bool exists =
            path == "-" ? ::fstat(STDOUT_FILENO, &st) == 0 : ::stat(path.c_str(), &st) == 0;
        if (exists) {
            if (S_ISCHR(st.st_mode)) {
                continue;
            }
            id.inode = true;
            id.dev = st.st_dev;
            id.ino = st.st_ino;
        } else {
            std::error_code ec;
            fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
            id.path = (ec ? fs::absolute(path).lexically_normal() : p).string();
        }
        for (const auto& [other, other_id] : seen) {
            const bool same =
                id.inode ? other_id.inode && other_id.dev == id.dev && other_id.ino == id.ino
                         : !other_id.inode && other_id.path == id.path;
            if (same) {
                throw std::runtime_error(other->first + " and " + output.first +
                                         " name the same file: " + path);
            }
        }
        seen.emplace_back(&output, id);
    }
}

}  // namespace korva_sim
