// The built-in demo input, computed the same to the bit on every build of the board.
//
// Contexts: any; no state.
#pragma once

#include "korva_sim/audio/input_audio.h"

namespace korva_sim {

// The built-in demo input (docs/demo_signal.md): 8 s at 48000 Hz on the left channel, the
// right channel silent. Bit-for-bit the same on every IEEE-754 machine.
InputAudio demo_input();

}  // namespace korva_sim
