// How many times faster than real time korva_sim runs what a user runs: a 60 s, 48000 Hz
// stereo file in and the codec's output file out (--in, --out), in each mode, and the same
// length at 44100 Hz (converted on the way in). Each iteration is one run of the program; the
// counter "times real time" is the audio's length over the wall time of a run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korva_sim/audio/wav_writer.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSeconds = 60;

// A scratch folder with the two inputs, made once and removed at exit.
struct Inputs {
    fs::path dir;
    Inputs() {
        char t[] = "/tmp/korva_bench_sim_XXXXXX";
        dir = ::mkdtemp(t);
        write(dir / "in48.wav", 48000);
        write(dir / "in44.wav", 44100);
    }
    ~Inputs() { fs::remove_all(dir); }

    // Noise at about -12 dBFS on the left, other noise on the right.
    static void write(const fs::path& path, int rate) {
        std::vector<std::int32_t> left(static_cast<std::size_t>(kSeconds * rate));
        std::vector<std::int32_t> right(left.size());
        std::uint32_t state = 12345;
        for (std::size_t k = 0; k < left.size(); k++) {
            state = state * 1664525u + 1013904223u;
            left[k] = (static_cast<std::int32_t>(state >> 8) - 0x800000) / 4;
            right[k] = -left[k] / 2;
        }
        korva_sim::write_wav_codes(path.string(), left, right, rate);
    }
};

Inputs& inputs() {
    static Inputs in;
    return in;
}

// Runs korva_sim with `args`, its console to a file; false if it failed.
bool run_sim(const std::vector<std::string>& args) {
    std::vector<std::string> strings{std::string(KORVA_SIM_BINARY)};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : strings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string err = (inputs().dir / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return status == 0;
}

void run_file(benchmark::State& state, const char* input, int mode) {
    const fs::path& dir = inputs().dir;
    const std::vector<std::string> args = {"--batch",
                                           "--in",
                                           (dir / input).string(),
                                           "--out",
                                           (dir / "out.wav").string(),
                                           "--console",
                                           (dir / "console.txt").string(),
                                           "--type",
                                           "0.01=" + std::to_string(mode)};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!run_sim(args)) {
            state.SkipWithError("korva_sim failed");
            return;
        }
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    state.counters["times real time"] =
        kSeconds * static_cast<double>(state.iterations()) / wall.count();
}

void BM_File48kHz(benchmark::State& state) {
    run_file(state, "in48.wav", static_cast<int>(state.range(0)));
}
BENCHMARK(BM_File48kHz)
    ->ArgName("mode")
    ->DenseRange(0, 9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

void BM_File44kHz(benchmark::State& state) {
    run_file(state, "in44.wav", static_cast<int>(state.range(0)));
}
BENCHMARK(BM_File44kHz)
    ->ArgName("mode")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
