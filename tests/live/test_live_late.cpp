// korva_sim --live with a board slower than its device, on a JACK server with its dummy
// backend started by the test: with every main-loop pass run at 1 ns of simulated time,
// simulating a period takes longer than the device's period lasts, so the device plays silence
// for most periods and the run counts each as a late xrun, with one events line each, and says
// how many in its closing line; the board's own outputs stay those of the offline run with the
// same options. Without the extra cost the board keeps up and no period is late. Without
// jackd the cases are skipped, except under CI=true, where that is a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "jack_server.h"
#include "korva_sim/audio/wav_writer.h"
#include "korva_sim/core/time.h"
#include "run_sim.h"

namespace {

using korva_test::JackServer;
using korva_test::read_file;
using korva_test::run_sim;

constexpr int kPeriodFrames = 256;

// The counts of the closing line "live: N periods of F frames (jack), X xruns (L late, D
// reported by the device)".
struct Summary {
    std::uint64_t periods = 0;
    std::uint64_t xruns = 0;
    std::uint64_t late = 0;
    std::uint64_t reported = 0;
};

std::optional<Summary> closing_line(const std::string& err) {
    static const std::regex line("korva_sim: live: ([0-9]+) periods of " +
                                 std::to_string(kPeriodFrames) +
                                 " frames \\(jack\\), ([0-9]+) xruns \\(([0-9]+) late, ([0-9]+) "
                                 "reported by the device\\)\n");
    std::smatch m;
    if (!std::regex_search(err, m, line)) {
        return std::nullopt;
    }
    return Summary{std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), std::stoull(m[4])};
}

// An events log split into its xrun lines, counted by kind, and all its other lines.
struct Xruns {
    std::uint64_t late = 0;
    std::uint64_t device = 0;
    std::string rest;
};

Xruns split_xruns(const std::string& log) {
    Xruns x;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with(" xrun late")) {
            x.late++;
        } else if (line.ends_with(" xrun device")) {
            x.device++;
        } else {
            x.rest += line + "\n";
        }
    }
    return x;
}

struct Pace {
    const char* name;
    std::vector<std::string> options;
    bool late;  // most periods are late
};

void PrintTo(const Pace& p, std::ostream* os) {
    *os << p.name;
}

class LiveLate : public korva_test::ScratchDir, public ::testing::WithParamInterface<Pace> {};

TEST_P(LiveLate, CountsEveryLatePeriodOnce) {
    REQUIRE_JACKD();
    std::vector<std::int32_t> left(korva_sim::kSampleRateHz / 4);
    for (std::size_t k = 0; k < left.size(); k++) {
        left[k] = static_cast<std::int32_t>((k * 6007) % 524288) - 262144;
    }
    korva_sim::write_wav_codes(file("in.wav"), left, left);
    std::vector<std::string> script{"--in",   file("in.wav"), "--seconds", "0.3",
                                    "--type", "0.1=4",        "--batch"};
    script.insert(script.end(), GetParam().options.begin(), GetParam().options.end());
    std::vector<std::string> offline = script;
    offline.insert(offline.end(),
                   {"--out", file("offline.wav"), "--events", file("offline.events")});
    const auto offline_run = run_sim(offline, dir_);
    ASSERT_EQ(offline_run.status, 0) << offline_run.err;

    JackServer server(korva_sim::kSampleRateHz, kPeriodFrames);
    ASSERT_TRUE(server.ready());
    std::vector<std::string> live = script;
    live.insert(live.begin(), {"--live", "--no-connect"});
    live.insert(live.end(), {"--out", file("live.wav"), "--events", file("live.events")});
    const auto result = run_sim(live, dir_);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto summary = closing_line(result.err);
    ASSERT_TRUE(summary.has_value()) << result.err;
    const Xruns logged = split_xruns(read_file(file("live.events")));
    EXPECT_EQ(summary->late, logged.late) << result.err;
    EXPECT_EQ(summary->reported, logged.device) << result.err;
    EXPECT_EQ(summary->xruns, summary->late + summary->reported) << result.err;
    // The device asks for a period at least until the board has reached 0.3 s.
    EXPECT_GE(summary->periods, 3u * korva_sim::kSampleRateHz / 10 / kPeriodFrames) << result.err;
    if (GetParam().late) {
        EXPECT_GE(10 * summary->late, 9 * summary->periods) << result.err;
    } else {
        EXPECT_EQ(summary->late, 0u) << result.err;
    }
    // What the device played late is the device's loss: the board's outputs are whole.
    EXPECT_TRUE(read_file(file("live.wav")) == read_file(file("offline.wav")));
    EXPECT_EQ(logged.rest, read_file(file("offline.events")));
}

INSTANTIATE_TEST_SUITE_P(
    Boards, LiveLate,
    ::testing::Values(Pace{"KeepingUp", {}, false},
                      Pace{"EveryPassAt1ns", {"--no-skip", "--pass-cost", "1"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
