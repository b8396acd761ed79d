// The quiet-pass skip at the most work the firmware can leave for its quiet passes: letting
// time jump over main-loop passes that provably change nothing must give the same console,
// events and audio as running every pass (--no-skip), in runs where proofs of idleness come
// right after the loop was left with the largest backlog it can have for what arrived.
//
// The proof counts the interrupts taken since the loop was last proven idle; a run of
// max(blocks, keys + 1) quiet passes without one (blocks and keys each bounded by that count,
// by the ready blocks the ring allows and by the receive ring's unread keys) leaves nothing to
// do. The pass right after an interrupt runs its steps after it, so it takes its share itself,
// and the quiet passes are left at most one pass less than the bound: after one received key,
// the announcement of the mode it chose (bound 2); after a long backlog, 222 blocks (bound
// 223). The runs below leave exactly that: after the key, a proof before the announcement
// changes the audio; after the backlog, a proof before the last two blocks does (the last
// alone is sent one exchange later, when the loop has processed it).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "korva.h"
#include "korva_sim/audio/wav_writer.h"
#include "korva_sim/core/time.h"
#include "korva_sim/run/script.h"
#include "run_sim.h"
#include "sci.h"

namespace {

using korva_test::read_file;
using korva_test::run_sim;

using korva_sim::kNsPerS;

// What the proof allows, from the firmware's constants.
constexpr int kMaxReadyBlocks =
    (PCM_RING_LENGTH / 2 - 1 - KORVA_BLOCK_LENGTH) / KORVA_BLOCK_LENGTH + 1;
static_assert(kMaxReadyBlocks == 223);
constexpr int kMaxUnreadKeys = SCI_RECV_BUF_SIZE - 1;
constexpr std::uint64_t quiet_passes_needed(std::uint64_t interrupts) {
    return std::max(std::min<std::uint64_t>(interrupts, kMaxReadyBlocks),
                    std::min<std::uint64_t>(interrupts, kMaxUnreadKeys) + 1);
}
// One received key: the proof waits two quiet passes; the announcement needs the first.
static_assert(quiet_passes_needed(1) == 2);

// The codec's exchanges: exchange m (m >= 1) ends 32 m frames after the stream starts, and
// the one that ends a block's input is every fourth, from the fourth on (the exchange in
// korva_start counts as the zeroth).
constexpr int kExchangesPerBlock = KORVA_BLOCK_LENGTH / KORVA_FRAMES_PER_EXCHANGE;
static_assert(kExchangesPerBlock == 4);
std::int64_t exchange_end(std::int64_t stream_start, std::int64_t m) {
    return stream_start + m * KORVA_FRAMES_PER_EXCHANGE * kNsPerS / korva_sim::kSampleRateHz;
}
// A key typed at T is received one character (10 bits at 115200 bit/s) later.
constexpr std::int64_t kCharacterNs = 10 * kNsPerS / 115200;

// The time of the events line "T stream start".
std::int64_t stream_start(const std::string& log) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with(" stream start")) {
            return korva_sim::parse_seconds(line.substr(0, line.find(' ')), "events time");
        }
    }
    return -1;
}

// Runs with two seconds of noise as the codec's input, once with the quiet passes skipped and
// once with every pass run.
class QuietPassBound : public korva_test::ScratchDir {
  protected:
    void SetUp() override {
        korva_test::ScratchDir::SetUp();
        std::vector<std::int32_t> left(2 * korva_sim::kSampleRateHz);
        std::vector<std::int32_t> right(left.size());
        std::uint32_t state = 11;
        for (std::size_t k = 0; k < left.size(); k++) {
            state = state * 1664525u + 1013904223u;
            left[k] = static_cast<std::int32_t>(state >> 10) - (1 << 21);
            right[k] = left[k] / 2;
        }
        korva_sim::write_wav_codes(file("in.wav"), left, right);
    }
    // What a run put out: its console, and the console, events log and WAV file together.
    struct Outputs {
        std::string console;
        std::string all;
    };
    // The outputs of `script` with the quiet passes skipped ([0]) and with every pass run ([1]).
    std::array<Outputs, 2> outputs(std::vector<std::string> script) {
        script.insert(script.begin(), {"--batch", "--in", file("in.wav")});
        std::array<Outputs, 2> got;
        for (int every = 0; every < 2; every++) {
            const std::string tag = every != 0 ? "every" : "skip";
            std::vector<std::string> args = script;
            args.insert(args.end(), {"--console", file(tag + ".txt"), "--events",
                                     file(tag + ".log"), "--out", file(tag + ".wav")});
            if (every != 0) {
                args.push_back("--no-skip");
            }
            const auto r = run_sim(args, dir_);
            EXPECT_EQ(r.status, 0) << r.err;
            got[every].console = read_file(file(tag + ".txt"));
            got[every].all =
                got[every].console + read_file(file(tag + ".log")) + read_file(file(tag + ".wav"));
        }
        return got;
    }
};

// After one interrupt: a mode digit received while the console is still sending, a few
// microseconds before the exchange that completes a block; the pass that reads it leaves the
// announcement for the first quiet pass. A proof before it lets time jump to the exchange,
// and the block is processed in the old mode.
TEST_F(QuietPassBound, SkippingMatchesEveryPassAfterADigitBeforeEachBlock) {
    const auto probe =
        run_sim({"--batch", "--seconds", "0.01", "--events", file("probe.log")}, dir_);
    ASSERT_EQ(probe.status, 0) << probe.err;
    const std::int64_t start = stream_start(read_file(file("probe.log")));
    ASSERT_GE(start, 0);

    // The status line first, so that the console is sending when the first digit arrives;
    // then a digit before each of 40 blocks in a row, each block's announcement still going
    // out when the next digit comes (an announcement lasts longer than a block).
    const std::int64_t first = 452;  // an exchange that ends a block, 0.3 s in
    ASSERT_EQ(first % kExchangesPerBlock, 0);
    std::vector<std::string> script{
        "--seconds", "0.5", "--type",
        korva_sim::format_time(exchange_end(start, first) - kNsPerS / 1000) + "=p"};
    const std::string digits = "3917528460";
    for (int i = 0; i < 40; i++) {
        const std::int64_t due = exchange_end(start, first + kExchangesPerBlock * i);
        // Received 2 to 9 us before the exchange: time for the pass that reads it, and for
        // the next one, before the exchange falls due.
        const std::int64_t lead = 2000 + (i % 8) * 1000;
        script.insert(script.end(), {"--type", korva_sim::format_time(due - kCharacterNs - lead) +
                                                   "=" + digits[i % 10]});
    }
    const auto got = outputs(script);
    for (const auto& output : got) {
        // Every digit announced its mode, none lost to a full ring.
        std::size_t announced = 0;
        for (std::size_t at = 0;
             (at = output.console.find("Operation mode(", at)) != std::string::npos; at++) {
            announced++;
        }
        EXPECT_EQ(announced, 40u);
    }
    // Not EXPECT_EQ: the outputs are megabytes.
    EXPECT_TRUE(got[0].all == got[1].all) << "a skipped run differs from a full one";
}

// After many interrupts: passes of 5.4 ms, longer than a block, from 0.3 s leave the loop
// further behind at each pass; then passes of 1 us catch up, one block a pass, with up to 223
// blocks ready (the readiness test allows no more) and the pass after the last interrupt
// taking the first. The times the cost drops were found by trying, as those where the
// quiet passes are left the most blocks before the next exchange: there a proof three passes
// short of the bound lets that exchange send a block the loop has not processed (two short
// does not change the audio, the block in question being sent one exchange later).
struct CatchUp {
    const char* name;
    const char* fast_from;
};

void PrintTo(const CatchUp& c, std::ostream* os) {
    *os << c.name;
}

class QuietPassCatchUp : public QuietPassBound, public ::testing::WithParamInterface<CatchUp> {};

TEST_P(QuietPassCatchUp, SkippingMatchesEveryPass) {
    const auto got = outputs({"--seconds", "1.6", "--pass-cost-at", "0.3=5400000", "--pass-cost-at",
                              std::string(GetParam().fast_from) + "=1000"});
    EXPECT_TRUE(got[0].all == got[1].all) << "a skipped run differs from a full one";
}

INSTANTIATE_TEST_SUITE_P(LongestBacklog, QuietPassCatchUp,
                         ::testing::Values(CatchUp{"FastFrom1_4625s", "1.4625"},
                                           CatchUp{"FastFrom1_465s", "1.465"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
