// The portable build of the board's math library (newlib's float code with the board's fused
// multiply-adds written as fmaf, compiled without contraction) against the same newlib files
// compiled as before, by GCC with the host's FMA instructions and contraction, which fuses
// exactly where the board's library does: sinf and tanf at every STEP-th float bit pattern
// (every one of the 2^32 by default), on every core. Results must be equal bit for bit, NaNs
// included. Prints one line with the count and the time; exit status 0 if all are equal, 1 if
// some differ (the first few listed), 77 if this CPU has no FMA instructions (nothing compared)
// and 2 for a bad argument.
// Usage: libm_exhaustive [STEP]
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

// The fused build, its symbols prefixed (cmake/newlib_libm.cmake).
extern "C" float korva_fused_sinf(float);
extern "C" float korva_fused_tanf(float);

namespace {

constexpr uint64_t kArguments = uint64_t{1} << 32;
constexpr uint64_t kChunk = uint64_t{1} << 22;
constexpr int kListed = 8;

struct difference {
    const char* function;
    uint32_t arg;
    uint32_t portable;
    uint32_t fused;
};

struct shared_state {
    uint64_t step = 1;
    std::atomic<uint64_t> next_chunk{0};
    std::atomic<uint64_t> compared{0};
    std::atomic<uint64_t> differ{0};
    std::mutex listed_mutex;
    std::vector<difference> listed;
};

uint32_t bits(float x) {
    return std::bit_cast<uint32_t>(x);
}

void note(shared_state& s, const char* function, uint32_t arg, uint32_t portable, uint32_t fused) {
    s.differ.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(s.listed_mutex);
    if (s.listed.size() < kListed) {
        s.listed.push_back({function, arg, portable, fused});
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
            uint32_t ps = bits(sinf(x));
            uint32_t fs = bits(korva_fused_sinf(x));
            uint32_t pt = bits(tanf(x));
            uint32_t ft = bits(korva_fused_tanf(x));
            if (ps != fs) {
                note(s, "sinf", static_cast<uint32_t>(i), ps, fs);
            }
            if (pt != ft) {
                note(s, "tanf", static_cast<uint32_t>(i), pt, ft);
            }
            ++compared;
        }
    }
    s.compared.fetch_add(compared, std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char** argv) {
    shared_state s;
    if (argc > 2 ||
        (argc == 2 && (std::sscanf(argv[1], "%" SCNu64, &s.step) != 1 || s.step == 0))) {
        std::fputs("usage: libm_exhaustive [STEP]  (STEP > 0: every STEP-th float)\n", stderr);
        return 2;
    }
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("fma")) {
        std::puts(
            "libm_exhaustive: this CPU has no FMA instructions, so the fused build cannot run "
            "here; nothing compared");
        return 77;
    }
    unsigned threads = std::thread::hardware_concurrency();
    if (threads == 0) {
        threads = 1;
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back(worker, std::ref(s));
    }
    for (std::thread& t : pool) {
        t.join();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("libm_exhaustive: sinf and tanf, portable against fused, at %" PRIu64
                " arguments (every %" PRIu64 ". float) on %u threads in %.1f s: %" PRIu64
                " results differ\n",
                s.compared.load(), s.step, threads, seconds, s.differ.load());
    for (const difference& d : s.listed) {
        std::printf("  %s(0x%08" PRIX32 "): portable 0x%08" PRIX32 ", fused 0x%08" PRIX32 "\n",
                    d.function, d.arg, d.portable, d.fused);
    }
    return s.differ.load() == 0 ? 0 : 1;
}
