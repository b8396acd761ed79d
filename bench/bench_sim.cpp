// How many times faster than real time the simulated board runs the firmware: each
// iteration lets one more simulated second pass (start-up text, then the main loop with the
// codec stream running in mode 0). Reports simulated seconds per wall-clock second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "board.h"

namespace {

void BM_SimulatedSecond(benchmark::State& state) {
    static bool powered = false;
    if (!powered) {
        simboard::configure(simboard::Options{});
        // A busy input: the codec clocks in a ramp, so every sample converts.
        simboard::set_audio(
            [](std::uint64_t k, std::int32_t& l, std::int32_t& r) {
                l = static_cast<std::int32_t>((k * 4099) & 0x7FFFFF) - 0x400000;
                r = 0;
            },
            [](std::uint64_t, std::int32_t, std::int32_t) {});
        simboard::power_on();
        powered = true;
    }
    for (auto _ : state) {
        simboard::run_until(simboard::now() + simboard::NS_PER_S);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimulatedSecond)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
