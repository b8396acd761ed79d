// An output file that is either complete or not there: written to a temporary file beside
// the destination and renamed into place on commit; removed if never committed. The path
// "-" stands for standard output, written as it goes.
//
// Contexts: host code of the simulator program. Errors throw std::runtime_error with a
// one-line message naming the path.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace korva_sim {

class OutputFile {
  public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes);
    void flush();
    // Writes out and closes the temporary file (throws if that fails); commit() then only
    // renames it. Lets a caller finish every output before it moves any into place.
    void finish();
    void commit();
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    bool is_stdout_ = false;
    bool finished_ = false;  // closed, not yet renamed
};

}  // namespace korva_sim
