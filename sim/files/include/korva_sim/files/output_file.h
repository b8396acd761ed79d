// Output files of the simulator, all under one rule, so that an output never harms what its
// path points at and is either complete or not there:
//   - "-" is standard output, written as it goes;
//   - a destination that exists and is not a regular file (a terminal, /dev/null, a FIFO, a
//     socket, /dev/stdout) is opened and written directly, never replaced;
//   - a symlink is followed: its target is the destination;
//   - otherwise the data go to a temporary file created exclusively (O_EXCL, a fresh random
//     name) in the destination's folder, renamed into place by commit(), removed if never
//     committed. A planted file or symlink under any name is never opened.
// A folder in the way is refused when the output is opened, before any work. Standard output
// goes through the run's stdout_queue while one is active (stdout_queue.h). Once a stop
// signal has come (stop_signals.h), a write to a destination written directly whose reader
// makes no room for half a second (a pipe or FIFO nobody reads) fails: the run then ends
// without its outputs rather than waiting for ever.
//
// Contexts: host code of the simulator program, main thread. Errors throw std::runtime_error
// with a one-line message naming the path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korva_sim {

class OutputFile {
  public:
    // How the file is written: in order, or seeking back (a WAV header), in which case a
    // destination written directly gets the data only at commit(), from an unnamed spool file.
    enum class Writes { in_order, seeking_back };

    explicit OutputFile(std::string path, Writes writes = Writes::in_order);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes);
    // Hands buffered bytes on (to the temporary file or the destination).
    void flush();
    // Writes out and closes the temporary file (throws if that fails); commit() then only
    // renames it. Lets a caller finish every output before it moves any into place.
    void finish();
    void commit();

    // The descriptor a seekable writer works on (the temporary or spool file) with its own
    // reads, writes and seeks; write() must not be mixed with it.
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool direct() const { return direct_; }

  private:
    void write_all(int fd, const char* data, std::size_t size);
    // Copies what is left to read of `from` to `to`; 0, or the error of a failed read.
    int copy_rest(int from, int to);
    // A direct destination written at commit: its data go to a spool file until then.
    // 0, or the error of creating the spool file (the destination then stays as it was).
    int spool_direct();
    // Closes what is open and removes the temporary file.
    void release();
    [[noreturn]] void fail(const std::string& what, int err);

    std::string path_;
    std::string target_;
    std::string temp_;  // the temporary name, while it exists
    std::string buffer_;
    int fd_ = -1;         // temporary, spool or destination
    int dest_fd_ = -1;    // destination written directly through a spool file
    bool own_fd_ = true;  // false for standard output
    bool direct_ = false;
    bool finished_ = false;
};

// Refuses, with one line naming both options, two outputs (option name, path) that resolve to
// the same file: the same device and inode when it exists, the same normalised path when it
// does not. Character devices (a terminal, /dev/null) may be shared. "-" is standard output.
void check_distinct_outputs(const std::vector<std::pair<std::string, std::string>>& outputs);

}  // namespace korva_sim
