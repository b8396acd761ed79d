// The cost of one block of 128 samples in each operation mode: the nine effects and the Thru
// copy of the main loop, taken from the firmware's mode table, at the power-up parameters, on
// blocks cycling through the whole ring. The time per iteration is the time per block.
//
// On an x86-64 host each mode runs with each build of the board's math library in turn
// (board_sim/libm/paths.h): "board", the one the program takes (the FMA build where the CPU
// has it); "portable", which calls the C library's fmaf; and, where the build makes it and the
// CPU runs it, "fused", the unpatched newlib files compiled by GCC with contraction and FMA
// instructions, as the host build was before the library became portable. All three give the
// same bits; only their speed differs. Each benchmark reports the min of its repetitions too:
//   bench_effects --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//                 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "board_sim/board.h"
#include "hal_entry.h"
#include "korva.h"

#if __has_include("board_sim/libm/paths.h")
#include "board_sim/libm/paths.h"
#define KORVA_LIBM_PATHS 1
#endif

#ifdef KORVA_BENCH_FUSED
// The fused build, its symbols prefixed (cmake/newlib_libm.cmake).
extern "C" float korva_fused_sinf(float);
extern "C" float korva_fused_tanf(float);
#endif

namespace {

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

// A build of the math library the effects' sinf and tanf go through (nullptr: the board's).
struct Libm {
    const char* name;
    float (*sinf_fn)(float);
    float (*tanf_fn)(float);
};

void BM_block(benchmark::State& state, effect_fn fn, Libm libm) {
#ifdef KORVA_LIBM_PATHS
    korva_libm_use(libm.sinf_fn, libm.tanf_fn);
#else
    (void)libm;
#endif
    fill_rings();
    int block = 0;
    for (auto _ : state) {
        fn(block * kBlock, kBlock);
        benchmark::ClobberMemory();
        block = block + 1 == kBlocksPerRing ? 0 : block + 1;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
#ifdef KORVA_LIBM_PATHS
    korva_libm_use(nullptr, nullptr);
#endif
}

std::vector<Libm> builds() {
    std::vector<Libm> b = {{"board", nullptr, nullptr}};
#ifdef KORVA_LIBM_PATHS
    b.push_back({"portable", korva_newlib_portable_sinf, korva_newlib_portable_tanf});
#ifdef KORVA_BENCH_FUSED
    __builtin_cpu_init();
    if (__builtin_cpu_supports("fma")) {
        b.push_back({"fused", korva_fused_sinf, korva_fused_tanf});
    }
#endif
#endif
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (std::uint32_t m = 0; m < board_sim::mode_count(); m++) {
        const effect_fn fn = g_modes[m].effect != nullptr ? g_modes[m].effect : thru;
        for (const Libm& libm : builds()) {
            const std::string name = "block/" + std::to_string(m) + "_" +
                                     std::string(board_sim::mode_name(m)) + "/" + libm.name;
            benchmark::RegisterBenchmark(name.c_str(), BM_block, fn, libm)
                ->ComputeStatistics("min", [](const std::vector<double>& v) {
                    return *std::min_element(v.begin(), v.end());
                });
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
