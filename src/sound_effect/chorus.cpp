// chorus: not written yet; passes the block through.
#include "korva.h"
#include "sound_effect.h"

void chorus(int offset, int data_handling_size) {
    for (int n = 0; n < data_handling_size; n++) {
        g_pcm1[offset + n] = g_pcm0[offset + n];
    }
}
