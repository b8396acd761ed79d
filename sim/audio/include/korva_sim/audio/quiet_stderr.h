// Keeps the libraries' own diagnostics off standard error: while a QuietStderr exists,
// descriptor 2 points at /dev/null, so that what a library prints by itself (a decoder's
// complaints about a damaged stream, the audio system's connection failures, a message the
// audio library writes when its server goes away) never reaches the user, who gets one line
// of this program's own instead. Scopes nest and may overlap across threads: the first one
// redirects, the last one to end puts standard error back.
//
// Contexts: host code of the simulator program, any thread. While one exists, nothing of the
// program's own may be written to standard error (it would be lost): messages are printed
// once the scope has ended.
#pragma once

namespace korva_sim {

class QuietStderr {
  public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;
};

}  // namespace korva_sim
