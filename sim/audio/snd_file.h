// A libsndfile handle that closes itself (with the libraries' own diagnostics kept off
// standard error).
//
// Contexts: host code of the audio library; one thread at a time per handle.
#pragma once

#include <sndfile.h>

#include "korva_sim/audio/quiet_stderr.h"

namespace korva_sim {

class SndFile {
  public:
    explicit SndFile(SNDFILE* sf) : sf_(sf) {}
    ~SndFile() {
        if (sf_ != nullptr) {
            const QuietStderr quiet;
            sf_close(sf_);
        }
    }
    SndFile(const SndFile&) = delete;
    SndFile& operator=(const SndFile&) = delete;
    SNDFILE* get() const { return sf_; }

  private:
    SNDFILE* sf_;
};

}  // namespace korva_sim
