// A file descriptor that closes itself, and a write of a whole buffer to one.
//
// Contexts: any host thread; a UniqueFd is used by one thread at a time.
#pragma once

#include <cstddef>
#include <utility>

namespace korva_sim {

// Owns a descriptor (or none: -1) and closes it when destroyed or reset.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor held (if any) and holds `fd`.
    void reset(int fd = -1);
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor; the result of close(2), with errno set on failure.
    int close();

  private:
    int fd_ = -1;
};

// Writes all `size` bytes to `fd`, again after EINTR. 0 once all are written, else the errno
// of the write that failed (ENOSPC for a write that wrote nothing).
int write_all(int fd, const void* data, std::size_t size);

}  // namespace korva_sim
