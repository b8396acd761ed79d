// The cost of one block of 128 samples in each operation mode: the nine effects and the Thru
// copy of the main loop, at the power-up parameters, on blocks cycling through the whole ring.
// The time per iteration is the time per block.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "korva.h"
#include "sound_effect.h"

namespace {

typedef void (*effect_fn)(int offset, int data_handling_size);

constexpr int kBlock = 128;
constexpr int kBlocksPerRing = PCM_RING_LENGTH / kBlock;

// The main loop's mode 0: the block copied through unchanged.
void thru(int offset, int data_handling_size) {
    for (int i = 0; i < data_handling_size; i++) {
        g_pcm1[offset + i] = g_pcm0[offset + i];
    }
}

void fill_rings(void) {
    uint32_t s = 12345u;
    for (int m = 0; m < PCM_RING_LENGTH; m++) {
        s = s * 1664525u + 1013904223u;
        g_pcm0[m].ch0 = static_cast<float>(static_cast<int32_t>(s) >> 8) * 0x1p-24f;
        g_pcm1[m].ch0 = 0.0f;
    }
    g_ad_val[0] = 2048;
    g_ad_val[1] = 2048;
    g_ad_val[2] = 2048;
}

void BM_block(benchmark::State& state, effect_fn fn) {
    fill_rings();
    int block = 0;
    for (auto _ : state) {
        fn(block * kBlock, kBlock);
        benchmark::ClobberMemory();
        block = block + 1 == kBlocksPerRing ? 0 : block + 1;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK_CAPTURE(BM_block, thru, thru);
BENCHMARK_CAPTURE(BM_block, delay, delay);
BENCHMARK_CAPTURE(BM_block, reverb, reverb);
BENCHMARK_CAPTURE(BM_block, distortion, distortion);
BENCHMARK_CAPTURE(BM_block, wah, wah);
BENCHMARK_CAPTURE(BM_block, tremolo, tremolo);
BENCHMARK_CAPTURE(BM_block, vibrart, vibrart);
BENCHMARK_CAPTURE(BM_block, chorus, chorus);
BENCHMARK_CAPTURE(BM_block, flanger, flanger);
BENCHMARK_CAPTURE(BM_block, radio_voice, radio_voice);

}  // namespace

BENCHMARK_MAIN();
