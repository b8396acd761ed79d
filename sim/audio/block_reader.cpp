// A regular file read through libsndfile's virtual I/O in large blocks.
#include "block_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korva_sim {

// Serves libsndfile from one window of the file: block_ holds filled_ bytes from block_start_, and
// at_ is the cursor in it. read() copies from the window and has next_block() refill it once used
// up; seek() only moves the cursor or empties the window.
sf_count_t BlockReader::length(void* user) {
    struct stat st {};
    return ::fstat(of(user).fd_, &st) == 0 ? st.st_size : -1;
}

sf_count_t BlockReader::seek(sf_count_t offset, int whence, void* user) {
    BlockReader& r = of(user);
    sf_count_t to = offset;
    if (whence == SEEK_CUR) {
        to = r.position() + offset;
    } else if (whence == SEEK_END) {
        to = length(user) + offset;
    }
    if (to < 0) {
        return -1;
    }
    // The end is included: with block_start_ 1000 and filled_ 500, a seek to 1500 sets at_ to 500,
    // so the next read() fetches from 1500.
    if (to >= r.block_start_ && to <= r.block_start_ + static_cast<sf_count_t>(r.filled_)) {
        r.at_ = static_cast<std::size_t>(to - r.block_start_);  // within the block read
    } else {
        r.block_start_ = to;
        r.filled_ = 0;
        r.at_ = 0;
    }
    return to;
}

bool BlockReader::next_block() {
    // Advances by the bytes held, since pread may return fewer than asked; after an outside seek
    // filled_ is 0, which keeps the target.
    block_start_ += static_cast<sf_count_t>(filled_);
    filled_ = 0;
    at_ = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, block_.data(), block_.size(), block_start_);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        filled_ = static_cast<std::size_t>(n);
        return true;
    }
}

sf_count_t BlockReader::read(void* ptr, sf_count_t count, void* user) {
    BlockReader& r = of(user);
    char* out = static_cast<char*>(ptr);
    sf_count_t done = 0;
    while (done < count) {
        // At the end or on an error, the bytes already copied still count.
        if (r.at_ == r.filled_ && !r.next_block()) {
            break;
        }
        const std::size_t n = std::min(r.filled_ - r.at_, static_cast<std::size_t>(count - done));
        std::memcpy(out + done, r.block_.data() + r.at_, n);
        r.at_ += n;
        done += static_cast<sf_count_t>(n);
    }
    return done;
}

}  // namespace korva_sim
