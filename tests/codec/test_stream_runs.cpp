// The codec stream through whole-firmware runs of the simulator: the control line during
// bring-up, a stream that cannot be opened, audio in mode 0 (a fixed delay through both
// conversions), the stream's recovery from stops and failed hand-overs, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec_harness.h"
#include "korva_sim/audio/input_audio.h"
#include "korva_sim/audio/input_reader.h"
#include "korva_sim/audio/wav_writer.h"
#include "korva_sim/core/codes.h"
#include "korva_sim/core/time.h"
#include "noise.h"
#include "run_sim.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLead = korva_test::kThruLeadFrames;

class StreamRun : public korva_test::ScratchDir {
  protected:
    std::string path(const std::string& name) const { return file(name); }

    // Runs the simulator; returns its exit status and keeps its stderr.
    int sim(const std::vector<std::string>& args) {
        const korva_test::SimResult result = korva_test::run_sim(args, dir_);
        err_ = result.err;
        return result.status;
    }

    static std::string read(const std::string& file) { return korva_test::read_file(file); }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

    // "TIME NAME VALUE" lines as "NAME VALUE".
    std::vector<std::string> events(const std::string& file) const {
        std::vector<std::string> out;
        for (const std::string& line : lines(read(path(file)))) {
            out.push_back(line.substr(line.find(' ') + 1));
        }
        return out;
    }

    std::string err_;
};

// A deterministic pseudo-random 24-bit signal over the whole code range.
using korva_test::noise_codes;

const std::vector<std::int32_t>& round_trip() {
    static const std::vector<std::int32_t> table = codec_test::round_trip_table();
    return table;
}

std::int32_t through_both_conversions(std::int32_t code) {
    return korva_sim::code_of_word(round_trip()[code & 0xFFFFFF]);
}

// Output frames [from, to) that are not the input kLead frames earlier through both
// conversions (silence before the first and after the last input frame).
std::size_t frames_not_delayed_input(const std::vector<std::int32_t>& in,
                                     const std::vector<std::int32_t>& out, std::size_t from,
                                     std::size_t to) {
    std::size_t wrong = 0;
    for (std::size_t n = from; n < to; n++) {
        const bool has_input = n >= kLead && n - kLead < in.size();
        const std::int32_t expected = has_input ? through_both_conversions(in[n - kLead]) : 0;
        wrong += out[n] != expected ? 1 : 0;
    }
    return wrong;
}

TEST_F(StreamRun, ControlLineGoesLowThenHighBeforeTheTimerAndStream) {
    ASSERT_EQ(sim({"--seconds", "0.01", "--console", path("console.txt"), "--events",
                   path("events.txt")}),
              0);
    const std::vector<std::string> ev = events("events.txt");
    // The steps after the clearing show as the timer, the LED pin and the stream: none may
    // come before the line is high again, and the line goes low once only. (That the line is
    // low for the whole clearing is checked on the bring-up itself, in test_bring_up.cpp.)
    std::vector<std::string> bring_up;
    for (const std::string& e : ev) {
        const std::string name = e.substr(0, e.find(' '));
        if (name == "ctrl") {
            bring_up.push_back(e);
        } else if (name == "timer" || name == "led" || name == "ssi" || name == "stream") {
            bring_up.push_back(name);
        }
    }
    const std::vector<std::string> expected = {"ctrl 0", "ctrl 1", "timer", "led", "ssi", "stream"};
    EXPECT_EQ(bring_up, expected);
}

TEST_F(StreamRun, FailingOpenPrintsTheFailureLinesAndAnswersNoKey) {
    ASSERT_EQ(sim({"--seconds", "0.3", "--console", path("startup.txt")}), 0);
    ASSERT_EQ(sim({"--fail", "ssi-open", "--seconds", "1.5", "--type", "0.5=p1w", "--press", "0.6",
                   "--console", path("console.txt"), "--events", path("events.txt")}),
              0);
    const std::string startup = read(path("startup.txt"));
    ASSERT_FALSE(startup.empty());
    EXPECT_EQ(read(path("console.txt")),
              startup +
                  "\r\n\r\nKORVA board cannot initialize.\r\n\r\nPlease check board "
                  "connection.\r\n\r\nProgram operation stopped.\r\n");
    bool failed_open = false;
    for (const std::string& e : events("events.txt")) {
        EXPECT_NE(e.rfind("stream", 0), 0u) << e;
        EXPECT_NE(e, "led 1");
        failed_open = failed_open || e == "fault ssi-open";
    }
    EXPECT_TRUE(failed_open);
}

TEST_F(StreamRun, ModeZeroOutputIsTheInputDelayedByAFixedLead) {
    const std::vector<std::int32_t> left = noise_codes(3 * 60 * korva_sim::kSampleRateHz, 1);
    const std::vector<std::int32_t> right = noise_codes(left.size(), 2);
    korva_sim::write_wav_codes(path("in.wav"), left, right);
    ASSERT_EQ(
        sim({"--in", path("in.wav"), "--out", path("out.wav"), "--console", path("console.txt")}),
        0);
    const korva_sim::InputAudio out = korva_sim::read_input_file(path("out.wav"));
    ASSERT_GE(out.left.size(), left.size() + kLead);
    EXPECT_EQ(frames_not_delayed_input(left, out.left, 0, out.left.size()), 0u);
    for (std::size_t n = 0; n < out.right.size(); n++) {
        ASSERT_EQ(out.right[n], 0) << "right channel of frame " << n;
    }
}

// A stream stopped by the driver, or left without a pair by a failed hand-over, is
// restarted by its idle event; the positions stay 256 apart, so once the frames around the
// fault have passed, the output is the input delayed by the same lead again.
TEST_F(StreamRun, StreamRecoversWithTheSameLeadAfterAStopOrAFailedHandOver) {
    struct Case {
        const char* fault;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"ssi-stop@1", {"fault ssi-stop", "stream stop fault", "stream start"}},
        {"ssi-stop@1.000333", {"fault ssi-stop", "stream stop fault", "stream start"}},
        {"ssi-writeread@1", {"fault ssi-writeread", "stream stop underflow", "stream start"}},
    };
    const std::vector<std::int32_t> left = noise_codes(3 * korva_sim::kSampleRateHz, 3);
    korva_sim::write_wav_codes(path("in.wav"), left);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(sim({"--in", path("in.wav"), "--out", path("out.wav"), "--console",
                       path("console.txt"), "--events", path("events.txt"), "--fault", c.fault}),
                  0);
        std::vector<std::string> stream;
        for (const std::string& e : events("events.txt")) {
            if (e.rfind("stream", 0) == 0 || e.rfind("fault", 0) == 0) {
                stream.push_back(e);
            }
        }
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(stream.front(), "stream start");
        stream.erase(stream.begin());
        EXPECT_EQ(stream, c.expected);

        const korva_sim::InputAudio out = korva_sim::read_input_file(path("out.wav"));
        ASSERT_GE(out.left.size(), left.size() + kLead);
        const std::size_t fault_frame = korva_sim::kSampleRateHz;
        EXPECT_EQ(frames_not_delayed_input(left, out.left, 0, fault_frame - 64), 0u);
        EXPECT_EQ(
            frames_not_delayed_input(left, out.left, fault_frame + kLead + 64, out.left.size()),
            0u);
    }
}

TEST_F(StreamRun, BadInputOrOutputIsOneLineAndStatusTwoWithNoFileLeft) {
    std::ofstream(path("text.wav")) << "this is not audio\n";
    std::ofstream(path("empty.wav"));
    korva_sim::write_wav_codes(path("no_frames.wav"), std::vector<std::int32_t>{});
    fs::create_directories(dir_ / "a_folder");
    const std::vector<std::string> cases[] = {
        {"--in", path("missing.wav"), "--out", path("out.wav")},
        {"--in", path("text.wav"), "--out", path("out.wav")},
        {"--in", path("empty.wav"), "--out", path("out.wav")},
        {"--in", path("no_frames.wav"), "--out", path("out.wav")},
        {"--out", path("a_folder")},
        {"--out", path("no_such_folder/out.wav")},
    };
    const std::vector<std::string> inputs = {"a_folder", "empty.wav", "no_frames.wav", "text.wav"};
    for (std::vector<std::string> args : cases) {
        SCOPED_TRACE(args[1]);
        args.insert(args.end(), {"--seconds", "0.1", "--console", path("console.txt"), "--events",
                                 path("events.txt")});
        EXPECT_EQ(sim(args), 2);
        const std::vector<std::string> err = lines(err_);
        ASSERT_EQ(err.size(), 1u);
        EXPECT_EQ(err[0].rfind("korva_sim: ", 0), 0u) << err[0];
        std::vector<std::string> left_behind;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) {
                left_behind.push_back(name);
            }
        }
        EXPECT_TRUE(left_behind.empty()) << left_behind.front();
        EXPECT_TRUE(fs::is_empty(dir_ / "a_folder"));
    }
}

// A run paced to the wall clock (--realtime, or a front panel no page drives) is the offline
// run: the same WAV, console and events bytes, ending where the offline run ends (at
// --seconds, through the pass cost changes asked for, or, for --realtime, at the input's end
// plus 1 s).
struct PacedCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> pacing;
};

void PrintTo(const PacedCase& c, std::ostream* os) {
    *os << c.name;
}

class PacedRun : public StreamRun, public ::testing::WithParamInterface<PacedCase> {};

TEST_P(PacedRun, WritesTheBytesOfTheOfflineRun) {
    korva_sim::write_wav_codes(path("in.wav"), noise_codes(48000, 7));
    std::string outputs[2][3];
    for (int paced = 0; paced < 2; paced++) {
        const std::string tag = paced != 0 ? "paced" : "offline";
        std::vector<std::string> args = GetParam().args;
        args.insert(args.end(), {"--in", path("in.wav"), "--type", "0.3=1p", "--out",
                                 path(tag + ".wav"), "--console", path(tag + ".console.txt"),
                                 "--events", path(tag + ".events.txt")});
        if (paced != 0) {
            args.insert(args.end(), GetParam().pacing.begin(), GetParam().pacing.end());
        }
        ASSERT_EQ(sim(args), 0) << tag << ": " << err_;
        outputs[paced][0] = read(path(tag + ".wav"));
        outputs[paced][1] = read(path(tag + ".console.txt"));
        outputs[paced][2] = read(path(tag + ".events.txt"));
    }
    EXPECT_GT(outputs[0][0].size(), 44u);
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(outputs[0][k] == outputs[1][k]);
    }
}

const std::vector<std::string> kThroughPassCostChanges = {
    "--seconds", "0.9", "--pass-cost-at", "0.2=3000000", "--pass-cost-at", "0.5=1000"};

INSTANTIATE_TEST_SUITE_P(Cases, PacedRun,
                         ::testing::Values(PacedCase{"RealtimeToSecondsThroughPassCostChanges",
                                                     kThroughPassCostChanges,
                                                     {"--realtime"}},
                                           PacedCase{"RealtimeToTheInputsEnd", {}, {"--realtime"}},
                                           PacedCase{"PanelToSecondsThroughPassCostChanges",
                                                     kThroughPassCostChanges,
                                                     {"--panel", "0"}}),
                         [](const ::testing::TestParamInfo<PacedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
