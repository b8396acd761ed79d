// Both builds of the board's math library (newlib's float code with the board's fused
// multiply-adds written as fmaf, compiled without contraction: the portable build calling the C
// library's fmaf, the FMA build with one FMA instruction for each) against the same newlib
// files compiled as before, by GCC with the host's FMA instructions and contraction, which
// fuses exactly where the board's library does: sinf and tanf at every STEP-th float bit
// pattern (every one of the 2^32 by default), on every core. Results must be equal bit for
// bit, NaNs included. Prints one line with the count, the time and the differences of each
// build; exit status 0 if all are equal, 1 if some differ (the first few listed), 77 if this
// CPU has no FMA instructions (nothing compared) and 2 for a bad argument. THREADS: how many
// (default: one per core).
// Usage: libm_exhaustive [STEP [THREADS]]
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "board_sim/libm/paths.h"

// The fused build, its symbols prefixed (cmake/newlib_libm.cmake).
extern "C" float korva_fused_sinf(float);
extern "C" float korva_fused_tanf(float);

namespace {

constexpr uint64_t kArguments = uint64_t{1} << 32;
constexpr uint64_t kChunk = uint64_t{1} << 22;
constexpr int kListed = 8;

struct difference {
    const char* build;
    const char* function;
    uint32_t arg;
    uint32_t got;
    uint32_t fused;
};

struct shared_state {
    uint64_t step = 1;
    std::atomic<uint64_t> next_chunk{0};
    std::atomic<uint64_t> chunks_done{0};
    std::atomic<uint64_t> compared{0};
    std::atomic<uint64_t> differ_portable{0};
    std::atomic<uint64_t> differ_fma{0};
    std::mutex listed_mutex;
    std::vector<difference> listed;
};

uint32_t bits(float x) {
    return std::bit_cast<uint32_t>(x);
}

void note(shared_state& s, bool fma, const char* function, uint32_t arg, uint32_t got,
          uint32_t fused) {
    (fma ? s.differ_fma : s.differ_portable).fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(s.listed_mutex);
    if (s.listed.size() < kListed) {
        s.listed.push_back({fma ? "FMA" : "portable", function, arg, got, fused});
    }
}

void worker(shared_state& s) {
    uint64_t compared = 0;
    for (;;) {
        uint64_t begin = s.next_chunk.fetch_add(1, std::memory_order_relaxed) * kChunk;
        if (begin >= kArguments) {
            break;
        }
        // The first multiple of step at or after begin.
        uint64_t i = (begin + s.step - 1) / s.step * s.step;
        for (; i < begin + kChunk; i += s.step) {
            float x = std::bit_cast<float>(static_cast<uint32_t>(i));
            const uint32_t arg = static_cast<uint32_t>(i);
            const uint32_t fs = bits(korva_fused_sinf(x));
            const uint32_t ft = bits(korva_fused_tanf(x));
            const uint32_t ps = bits(korva_newlib_portable_sinf(x));
            const uint32_t pt = bits(korva_newlib_portable_tanf(x));
            const uint32_t ms = bits(korva_newlib_fma_sinf(x));
            const uint32_t mt = bits(korva_newlib_fma_tanf(x));
            if (ps != fs) {
                note(s, false, "sinf", arg, ps, fs);
            }
            if (pt != ft) {
                note(s, false, "tanf", arg, pt, ft);
            }
            if (ms != fs) {
                note(s, true, "sinf", arg, ms, fs);
            }
            if (mt != ft) {
                note(s, true, "tanf", arg, mt, ft);
            }
            ++compared;
        }
        s.chunks_done.fetch_add(1, std::memory_order_relaxed);
    }
    s.compared.fetch_add(compared, std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char** argv) {
    shared_state s;
    unsigned threads = std::thread::hardware_concurrency();
    if (threads == 0) {
        threads = 1;
    }
    if (argc > 3 ||
        (argc >= 2 && (std::sscanf(argv[1], "%" SCNu64, &s.step) != 1 || s.step == 0)) ||
        (argc == 3 && (std::sscanf(argv[2], "%u", &threads) != 1 || threads == 0))) {
        std::fputs(
            "usage: libm_exhaustive [STEP [THREADS]]  (STEP > 0: every STEP-th float; "
            "THREADS > 0, default one per core)\n",
            stderr);
        return 2;
    }
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("fma")) {
        std::puts(
            "libm_exhaustive: this CPU has no FMA instructions, so the fused build cannot run "
            "here; nothing compared");
        return 77;
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back(worker, std::ref(s));
    }
    // Progress on a terminal, once a second.
    if (isatty(STDERR_FILENO) != 0) {
        constexpr uint64_t kChunks = kArguments / kChunk;
        while (s.chunks_done.load() < kChunks) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::fprintf(stderr, "\rlibm_exhaustive: %3d %%",
                         static_cast<int>(100 * s.chunks_done.load() / kChunks));
        }
        std::fputs("\n", stderr);
    }
    for (std::thread& t : pool) {
        t.join();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t differ = s.differ_portable.load() + s.differ_fma.load();
    std::printf(
        "libm_exhaustive: sinf and tanf of the portable and the FMA build against the "
        "fused one, at %" PRIu64 " arguments (every %" PRIu64
        ". float) on %u threads in %.1f s: %" PRIu64 " results of the portable build and %" PRIu64
        " of the FMA build differ (the program uses the %s build)\n",
        s.compared.load(), s.step, threads, seconds, s.differ_portable.load(), s.differ_fma.load(),
        korva_libm_path());
    for (const difference& d : s.listed) {
        std::printf("  %s build, %s(0x%08" PRIX32 "): 0x%08" PRIX32 ", fused 0x%08" PRIX32 "\n",
                    d.build, d.function, d.arg, d.got, d.fused);
    }
    return differ == 0 ? 0 : 1;
}
