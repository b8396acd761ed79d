// A regular file read through libsndfile's virtual I/O in large blocks: libsndfile itself
// reads a few kilobytes per system call.
//
// Contexts: host code of the audio library; one thread at a time per reader.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <vector>

namespace korva_sim {

class BlockReader {
  public:
    explicit BlockReader(int fd) : fd_(fd), block_(kBlockBytes) {}

    // libsndfile's virtual I/O callbacks (SF_VIRTUAL_IO), `user` being the reader.
    static sf_count_t length(void* user);
    static sf_count_t seek(sf_count_t offset, int whence, void* user);
    static sf_count_t read(void* ptr, sf_count_t count, void* user);
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* user) { return of(user).position(); }

  private:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    static BlockReader& of(void* user) { return *static_cast<BlockReader*>(user); }
    sf_count_t position() const { return block_start_ + static_cast<sf_count_t>(at_); }
    // Reads the block that follows the one read; false at the end of the file or on an error.
    bool next_block();

    int fd_;
    std::vector<char> block_;
    sf_count_t block_start_ = 0;  // file offset of block_[0]
    std::size_t filled_ = 0;      // bytes of block_ read
    std::size_t at_ = 0;          // the next byte of block_ to hand out
};

}  // namespace korva_sim
