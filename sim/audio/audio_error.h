// The audio files' failures: a std::runtime_error whose one-line message starts with the path.
//
// Contexts: host code of the audio library; any thread.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace korva_sim {

[[noreturn]] inline void fail(const std::string& path, const std::string& problem) {
    throw std::runtime_error(path + ": " + problem);
}

inline std::string errno_text(int err) {
    return std::strerror(err);
}

}  // namespace korva_sim
