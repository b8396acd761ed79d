// The codec's input as a whole in memory: one code per frame and channel.
//
// Contexts: any; plain data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korva_sim {

// Input for the codec: one code per frame and channel, at kSampleRateHz, both channels of
// equal length (at least one frame).
struct InputAudio {
    std::vector<std::int32_t> left;
    std::vector<std::int32_t> right;
    // Empty, or a one-line remark for the user such as "converted from 44100 Hz to 48000 Hz".
    std::string note;
};

}  // namespace korva_sim
