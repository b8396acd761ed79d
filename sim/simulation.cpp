// One run of the firmware on the simulated board.
#include "simulation.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "audio_io.h"
#include "board.h"
#include "interactive.h"
#include "output_file.h"

namespace korva_sim {

namespace {

constexpr ns_t DEFAULT_DURATION = 10 * simboard::NS_PER_S;
constexpr ns_t SLICE = simboard::NS_PER_S / 100;  // pacing step of a real-time run
constexpr ns_t PROGRESS_MIN = 30 * simboard::NS_PER_S;

}  // namespace

void run(const RunConfig& config) {
    simboard::Options options;
    options.pass_cost_ns = config.pass_cost_ns;
    options.skip_quiet_passes = config.skip_quiet_passes;
    simboard::configure(options);

    // The input is read and every output opened before the board runs, so that bad input or
    // an unwritable path fails before any work.
    InputAudio input = config.in_path.empty() ? demo_input() : read_input_file(config.in_path);
    if (!input.note.empty()) {
        std::fprintf(stderr, "korva_sim: %s: %s\n", config.in_path.c_str(), input.note.c_str());
    }
    std::unique_ptr<OutputWriter> out;
    if (!config.out_path.empty()) {
        out = std::make_unique<OutputWriter>(config.out_path);
    }
    OutputFile console(config.console_path);
    std::unique_ptr<OutputFile> events;
    if (!config.events_path.empty()) {
        events = std::make_unique<OutputFile>(config.events_path);
    }

    // The sinks run inside the board, on the firmware's stack, which an exception must not
    // cross: the first failure is kept, later output dropped, and the run stops at the next
    // return from the board.
    std::exception_ptr sink_error;
    auto guarded = [&sink_error](auto&& write) {
        if (sink_error) {
            return;
        }
        try {
            write();
        } catch (...) {
            sink_error = std::current_exception();
        }
    };
    auto to_console = [&console, &guarded](std::uint8_t byte) {
        guarded([&] {
            char ch = static_cast<char>(byte);
            console.write(std::string_view(&ch, 1));
        });
    };
    simboard::set_console_sink(to_console);
    if (events) {
        simboard::set_event_sink(
            [&events, &guarded](simboard::ns_t t, std::string_view name, std::string_view value) {
                guarded([&] {
                    std::string line = format_time(t);
                    line += ' ';
                    line += name;
                    line += ' ';
                    line += value;
                    line += '\n';
                    events->write(line);
                });
            });
    }

    simboard::set_audio(
        [&input](std::uint64_t k, std::int32_t& left, std::int32_t& right) {
            // After the end of the input the codec hears silence.
            bool in = k < input.left.size();
            left = in ? input.left[k] : 0;
            right = in ? input.right[k] : 0;
        },
        [&out, &guarded](std::uint64_t, std::int32_t left, std::int32_t right) {
            if (out) {
                guarded([&] { out->write_frame(left, right); });
            }
        });

    for (const TypedText& typed : config.typed) {
        simboard::schedule_console_input(typed.at, typed.bytes);
    }
    for (const Press& press : config.presses) {
        simboard::schedule_press(press.at, press.hold);
    }
    if (config.fail_ssi_open) {
        simboard::fail_ssi_open();
    }
    for (const Fault& fault : config.faults) {
        if (fault.kind == FaultKind::ssi_writeread) {
            simboard::schedule_ssi_writeread_fault(fault.at);
        } else {
            simboard::schedule_ssi_stop(fault.at);
        }
    }

    ns_t input_length = static_cast<ns_t>(input.left.size()) * simboard::NS_PER_S / kSampleRateHz;
    ns_t duration = config.duration.value_or(
        config.in_path.empty() ? DEFAULT_DURATION : input_length + simboard::NS_PER_S);
    std::vector<PassCostChange> changes = config.pass_cost_changes;
    std::stable_sort(changes.begin(), changes.end(),
                     [](const PassCostChange& a, const PassCostChange& b) { return a.at < b.at; });
    std::size_t next_change = 0;
    // Runs to t, changing the pass cost at the times asked for on the way.
    auto run_to = [&](ns_t t) {
        for (; next_change < changes.size() && changes[next_change].at <= t; next_change++) {
            simboard::run_until(changes[next_change].at);
            simboard::set_pass_cost(changes[next_change].pass_cost_ns);
        }
        simboard::run_until(t);
        if (sink_error) {
            std::rethrow_exception(sink_error);
        }
    };

    simboard::power_on();
    if (config.interactive) {
        // The screen shows the console; a console file other than standard output gets a copy.
        std::function<void(std::uint8_t)> copy;
        if (config.console_path != "-") {
            copy = to_console;
        }
        run_interactive(config.duration, copy);
        if (sink_error) {
            std::rethrow_exception(sink_error);
        }
    } else if (config.realtime) {
        auto start = std::chrono::steady_clock::now();
        for (ns_t t = 0; t < duration;) {
            t = std::min(duration, t + SLICE);
            run_to(t);
            console.flush();
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(t));
        }
    } else if (duration > PROGRESS_MIN && ::isatty(STDERR_FILENO) != 0) {
        // A long run shows how far it has got, on one line updated in place.
        for (ns_t t = 0; t < duration;) {
            t = std::min(duration, t + simboard::NS_PER_S);
            run_to(t);
            std::fprintf(
                stderr, "\rkorva_sim: %lld of %lld simulated seconds",
                static_cast<long long>(t / simboard::NS_PER_S),
                static_cast<long long>((duration + simboard::NS_PER_S - 1) / simboard::NS_PER_S));
        }
        std::fprintf(stderr, "\n");
    } else {
        run_to(duration);
    }

    // Every output is written out before any is moved into place, so that a failure leaves
    // none of them behind.
    console.finish();
    if (events) {
        events->finish();
    }
    if (out) {
        out->commit();
    }
    if (events) {
        events->commit();
    }
    console.commit();
}

}  // namespace korva_sim
