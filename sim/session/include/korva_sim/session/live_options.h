// The audio device's options of a live run (--no-connect, --period): what a run's kind carries
// of the device without the device behind it (live.h).
//
// Contexts: host code of the simulator program, any thread.
#pragma once

#include <string>

namespace korva_sim {

struct LiveOptions {
    bool connect = true;           // JACK: connect to the system's capture and playback
    unsigned period_frames = 128;  // asked of devices that let the client choose
    std::string client_name = "korva_sim";
};

}  // namespace korva_sim
