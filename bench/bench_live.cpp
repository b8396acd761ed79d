// The board's work for one period of a live run (korva_sim --live), at 64, 128 and 256 frames
// per period in each operation mode: the captured frames converted to codes, the board run
// until its codec has clocked them, the frames it sent converted for the device. Reports the
// mean and the worst period's share of the period's own duration (1.0 = the whole period,
// an xrun), in wall-clock time and in the thread's own CPU time (which leaves out the time
// the system ran something else). Each case runs 4 s of audio after its mode key and a second of
// settling; its time is the time of those 4 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "board_sim/board.h"
#include "korva_sim/core/codes.h"
#include "korva_sim/core/time.h"

namespace {

constexpr int kRate = korva_sim::kSampleRateHz;
constexpr int kMeasuredSeconds = 4;

std::vector<float> g_captured;  // the device's capture of the present period
std::size_t g_next = 0;
std::vector<float> g_played;

void power_on_once() {
    static bool powered = false;
    if (powered) {
        return;
    }
    board_sim::configure(board_sim::Options{});
    board_sim::set_audio(
        [](std::uint64_t, std::span<std::int32_t> frames) {
            for (std::size_t k = 0; 2 * k < frames.size(); k++, g_next++) {
                frames[2 * k] =
                    g_next < g_captured.size() ? korva_sim::code_of_float(g_captured[g_next]) : 0;
                frames[2 * k + 1] = 0;
            }
        },
        [](std::uint64_t, std::span<const std::int32_t> frames) {
            for (const std::int32_t word : frames) {
                g_played.push_back(static_cast<float>(korva_sim::code_of_word(word)) / 8388608.0f);
            }
        });
    board_sim::set_console_sink([](std::uint8_t) {});
    board_sim::power_on();
    board_sim::run_until_frames(1, board_sim::kNsPerS);
    powered = true;
}

double thread_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One period: frames captured (a busy noise), clocked through the board, played.
void run_period(unsigned frames, std::uint32_t& noise) {
    g_captured.resize(frames);
    for (float& x : g_captured) {
        noise = noise * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<std::int32_t>(noise) >> 9) * 0x1p-23f;
    }
    g_next = 0;
    g_played.clear();
    board_sim::run_until_frames(board_sim::frames_clocked() + frames,
                                board_sim::now() + board_sim::kNsPerS);
    benchmark::DoNotOptimize(g_played.data());
}

void BM_live_period(benchmark::State& state) {
    power_on_once();
    const auto frames = static_cast<unsigned>(state.range(0));
    const auto mode = static_cast<char>('0' + state.range(1));
    std::uint32_t noise = 12345u;
    g_played.reserve(2 * 4096);
    board_sim::schedule_console_input(board_sim::now(), std::string(1, mode));
    for (unsigned k = 0; k < kRate / frames; k++) {
        run_period(frames, noise);
    }
    const double period_s = static_cast<double>(frames) / kRate;
    const unsigned periods = kMeasuredSeconds * kRate / frames;
    double worst = 0.0;
    double worst_cpu = 0.0;  // without the time the thread was not running
    double total = 0.0;
    for (auto _ : state) {
        for (unsigned k = 0; k < periods; k++) {
            auto start = std::chrono::steady_clock::now();
            double cpu_start = thread_cpu_s();
            run_period(frames, noise);
            double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            worst = std::max(worst, took);
            worst_cpu = std::max(worst_cpu, thread_cpu_s() - cpu_start);
            total += took;
        }
        state.SetIterationTime(total);
    }
    state.counters["periods"] = periods;
    state.counters["mean_us"] = total / periods * 1e6;
    state.counters["worst_us"] = worst * 1e6;
    state.counters["mean_share"] = total / periods / period_s;
    state.counters["worst_share"] = worst / period_s;
    state.counters["worst_cpu_share"] = worst_cpu / period_s;
}

void live_cases(benchmark::internal::Benchmark* b) {
    for (int frames : {64, 128, 256}) {
        for (int mode = 0; mode <= 9; mode++) {
            b->Args({frames, mode});
        }
    }
}
BENCHMARK(BM_live_period)
    ->ArgNames({"frames", "mode"})
    ->Apply(live_cases)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
