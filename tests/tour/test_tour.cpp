// The tour of the ten modes, run through the simulator program: what it writes into its
// folder, that every run is in its own mode, and that the page shows only what is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio_io.h"
#include "run_sim.h"

namespace ks = korva_sim;
namespace fs = std::filesystem;

namespace {

struct ModeCase {
    const char* stem;
    const char* message;  // the announcement in the console transcript
    bool impulse;         // has an impulse-response run and plot
};

constexpr std::array<ModeCase, 10> kModes = {{
    {"00-thru", "", false},
    {"01-delay", "\r\nOperation mode(1) -> Delay\r\n", true},
    {"02-reverb", "\r\nOperation mode(2) -> Reverb\r\n", true},
    {"03-distortion", "\r\nOperation mode(3) -> Distortion\r\n", false},
    {"04-wah", "\r\nOperation mode(4) -> Wah\r\n", true},
    {"05-tremolo", "\r\nOperation mode(5) -> Tremolo\r\n", false},
    {"06-vibrart", "\r\nOperation mode(6) -> Vibrart\r\n", false},
    {"07-chorus", "\r\nOperation mode(7) -> Chorus\r\n", false},
    {"08-flanger", "\r\nOperation mode(8) -> Flanger\r\n", true},
    {"09-radio_voice", "\r\nOperation mode(9) -> Radio_voice\r\n", true},
}};

constexpr std::size_t kThruLatency = korva_test::THRU_LEAD_FRAMES;

bool is_png(const fs::path& path) {
    return korva_test::read_file(path).starts_with("\x89PNG\r\n\x1a\n");
}

using korva_test::run_sim;
using korva_test::ScratchFolder;
using korva_test::SimResult;

// One tour of the demo signal, shared by the checks on what it wrote.
class Tour : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_.emplace("tour_demo");
        dir_ = scratch_->path() / "tour";  // missing: the tour creates it
        result_ = run_sim({"--tour", dir_.string()}, scratch_->path());
    }
    static void TearDownTestSuite() { scratch_.reset(); }

    static std::vector<std::int32_t> left(const std::string& name) {
        return ks::read_input_file((dir_ / name).string()).left;
    }

    static inline std::optional<ScratchFolder> scratch_;
    static inline fs::path dir_;
    static inline SimResult result_;
};

TEST_F(Tour, WritesEveryModeWithTranscriptsPicturesAndPage) {
    ASSERT_EQ(result_.status, 0) << result_.err;
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.stem);
        const std::string s = m.stem;
        EXPECT_TRUE(fs::is_regular_file(dir_ / (s + ".wav")));
        EXPECT_TRUE(fs::is_regular_file(dir_ / (s + ".events.txt")));
        EXPECT_TRUE(is_png(dir_ / (s + ".spectrogram.png")));
        EXPECT_EQ(fs::exists(dir_ / (s + ".impulse.wav")), m.impulse);
        EXPECT_EQ(fs::exists(dir_ / (s + ".impulse.left.wav")), m.impulse);
        EXPECT_FALSE(fs::exists(dir_ / (s + ".impulse.png")));  // plotted on the page
    }
    EXPECT_TRUE(is_png(dir_ / "input.spectrogram.png"));
    for (const char* name : {"index.html", "korva.css", "pictures.js", "tour.js", "tour-data.js",
                             "impulse-input.wav"}) {
        EXPECT_TRUE(fs::is_regular_file(dir_ / name)) << name;
    }
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
    }
}

TEST_F(Tour, EachRunIsInItsOwnModeFromPowerUp) {
    ASSERT_EQ(result_.status, 0) << result_.err;
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.stem);
        const std::string console =
            korva_test::read_file(dir_ / (std::string(m.stem) + ".console.txt"));
        EXPECT_TRUE(console.starts_with("\r\n")) << "not from power-up";
        std::size_t announcements = 0;
        for (std::size_t at = console.find("Operation mode("); at != std::string::npos;
             at = console.find("Operation mode(", at + 1)) {
            announcements++;
        }
        EXPECT_EQ(announcements, m.message[0] == '\0' ? 0u : 1u);
        if (m.message[0] != '\0') {
            EXPECT_NE(console.find(m.message), std::string::npos);
        }
    }
}

TEST_F(Tour, ThruPlaysTheDemoSignalDelayed) {
    ASSERT_EQ(result_.status, 0) << result_.err;
    const std::vector<std::int32_t> input = left("input.wav");
    EXPECT_EQ(input, ks::demo_input().left);
    const std::vector<std::int32_t> thru = left("00-thru.wav");
    ASSERT_GE(thru.size(), input.size() + kThruLatency);
    // The conversions to float and back may move a code by one.
    std::size_t off = 0;
    for (std::size_t k = 0; k < input.size(); k++) {
        off += std::abs(thru[k + kThruLatency] - input[k]) > 1 ? 1 : 0;
    }
    EXPECT_EQ(off, 0u) << "frames that are not the input's";
}

TEST_F(Tour, EffectModesDifferFromThru) {
    ASSERT_EQ(result_.status, 0) << result_.err;
    const std::vector<std::int32_t> thru = left("00-thru.wav");
    for (const ModeCase& m : kModes) {
        if (m.message[0] != '\0') {
            EXPECT_NE(left(std::string(m.stem) + ".wav"), thru) << m.stem;
        }
    }
}

// The players play the left channel to both ears from a one-channel copy; the stereo WAV
// keeps the exact codec words, the right channel silent.
TEST_F(Tour, PlayersPlayTheLeftChannelOfTheExactWav) {
    ASSERT_EQ(result_.status, 0) << result_.err;
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.stem);
        const ks::InputAudio stereo =
            ks::read_input_file((dir_ / (std::string(m.stem) + ".wav")).string());
        const ks::InputAudio copy =
            ks::read_input_file((dir_ / (std::string(m.stem) + ".left.wav")).string());
        EXPECT_EQ(copy.left, stereo.left);
        EXPECT_EQ(copy.right, std::vector<std::int32_t>(copy.left.size(), 0)) << "not one channel";
        EXPECT_EQ(stereo.right, std::vector<std::int32_t>(stereo.left.size(), 0));
    }
}

// The page says how many output samples of each mode are at full scale.
TEST_F(Tour, PageCountsTheSamplesAtFullScale) {
    ASSERT_EQ(result_.status, 0) << result_.err;
    const std::string page = korva_test::read_file(dir_ / "index.html");
    for (std::size_t i = 0; i < kModes.size(); i++) {
        SCOPED_TRACE(kModes[i].stem);
        std::size_t clipped = 0;
        for (std::int32_t code : left(std::string(kModes[i].stem) + ".wav")) {
            clipped += code == ks::kCodeMax || code == ks::kCodeMin ? 1 : 0;
        }
        const std::size_t at = page.find("<section class=\"card\" id=\"mode-" + std::to_string(i));
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = page.find("</section>", at);
        const std::string card = page.substr(at, end - at);
        if (clipped == 0) {
            EXPECT_NE(card.find("No output sample at full scale."), std::string::npos) << card;
        } else {
            EXPECT_NE(card.find(std::to_string(clipped) + " output samples at full scale"),
                      std::string::npos)
                << card;
        }
    }
}

// Each impulse plot's time axis ends a little after the response has fallen by 60 dB for
// good, worked out here from the impulse run's WAV; the page plots no empty stretch.
TEST_F(Tour, ImpulsePlotsEndWhereTheResponseHasDecayed) {
    ASSERT_EQ(result_.status, 0) << result_.err;
    const std::string data = korva_test::read_file(dir_ / "tour-data.js");
    constexpr std::size_t kImpulseFrame = 4800;
    for (const ModeCase& m : kModes) {
        if (!m.impulse) {
            continue;
        }
        SCOPED_TRACE(m.stem);
        const std::vector<std::int32_t> out = left(std::string(m.stem) + ".impulse.wav");
        std::int32_t peak = 0;
        for (std::int32_t c : out) {
            peak = std::max(peak, std::abs(c));
        }
        std::size_t last = 0;
        for (std::size_t k = kImpulseFrame; k < out.size(); k++) {
            if (std::abs(out[k]) * 1000.0 > peak) {
                last = k - kImpulseFrame;
            }
        }
        const double decay_ms = static_cast<double>(last) / 48.0;
        // "STEM": {"decay_ms": D, "impulse": {"t": [..., T_LAST], ...
        const std::string key = "\"" + std::string(m.stem) + "\": {\"decay_ms\": ";
        const std::size_t at = data.find(key);
        ASSERT_NE(at, std::string::npos);
        EXPECT_NEAR(std::stod(data.substr(at + key.size(), 32)), decay_ms, 0.001);
        const std::size_t times = data.find("\"t\": [", at);
        const std::size_t times_end = data.find(']', times);
        ASSERT_NE(times_end, std::string::npos);
        const std::size_t last_time = data.rfind(',', times_end);
        ASSERT_GT(last_time, times);
        const double axis_end = std::stod(data.substr(last_time + 1, times_end - last_time - 1));
        EXPECT_GE(axis_end, decay_ms);
        EXPECT_LE(axis_end, std::max(5.0, decay_ms * 1.2));
        EXPECT_LT(decay_ms, 1000.0) << "a response that never decays";
    }
}

// The page's words about the impulse input are those of the file beside it.
TEST_F(Tour, ImpulseTextMatchesTheImpulseInput) {
    ASSERT_EQ(result_.status, 0) << result_.err;
    const std::vector<std::int32_t> impulse = left("impulse-input.wav");
    EXPECT_EQ(impulse.size(), 57600u);  // 1.2 s
    std::vector<std::int32_t> expected(impulse.size(), 0);
    expected[4800] = 4194304;  // half full scale at 0.1 s
    EXPECT_EQ(impulse, expected);
    EXPECT_NE(korva_test::read_file(dir_ / "index.html")
                  .find("1.2 s of silence but for one sample of half full scale at 0.1 s"),
              std::string::npos);
}

// Every src and href of the page names a file of the folder, and every WAV has a player.
void expect_page_matches_folder(const fs::path& dir) {
    const std::string page = korva_test::read_file(dir / "index.html");
    std::set<std::string> linked;
    const std::regex ref("(src|href)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), ref);
         it != std::sregex_iterator(); ++it) {
        const std::string target = (*it)[2];
        EXPECT_EQ(target.find('/'), std::string::npos) << target << " is not beside the page";
        EXPECT_TRUE(fs::is_regular_file(dir / target)) << target;
        linked.insert(target);
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".left.wav")) {
            EXPECT_NE(page.find("<audio controls preload=\"metadata\" src=\"" + name + "\">"),
                      std::string::npos)
                << name;
        } else if (name.ends_with(".wav")) {
            EXPECT_TRUE(linked.contains(name)) << name << " not on the page";
        }
        if (name.ends_with(".png")) {
            EXPECT_TRUE(linked.contains(name)) << name << " not on the page";
        }
    }
}

// The page and its own files reach nothing beyond the folder: no address with a scheme or a
// host, so that it works offline and tells no one it was opened.
void expect_no_network_reference(const fs::path& dir) {
    for (const char* name : {"index.html", "korva.css", "pictures.js", "tour.js"}) {
        SCOPED_TRACE(name);
        const std::string text = korva_test::read_file(dir / name);
        for (const char* scheme : {"http:", "https:", "ws:", "wss:", "//cdn", "url(", "@import",
                                   "fetch(", "XMLHttpRequest", "WebSocket"}) {
            EXPECT_EQ(text.find(scheme), std::string::npos) << scheme;
        }
        const std::regex ref("(src|href)=\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), ref);
             it != std::sregex_iterator(); ++it) {
            EXPECT_EQ((*it)[2].str().find(':'), std::string::npos) << (*it)[2];
        }
    }
}

TEST_F(Tour, PageShowsOnlyFilesThatExist) {
    ASSERT_EQ(result_.status, 0) << result_.err;
    expect_page_matches_folder(dir_);
    expect_no_network_reference(dir_);
}

TEST(TourWithoutTools, WritesTheSoundAndThePageWithoutPictures) {
    const ScratchFolder folder("tour_no_tools");
    const fs::path& scratch = folder.path();
    const fs::path dir = scratch / "tour";
    fs::create_directories(scratch / "empty");
    // Pictures of an earlier tour would not belong to this one's sound.
    fs::create_directories(dir);
    std::ofstream(dir / "01-delay.impulse.png") << "old";
    const std::string path = (scratch / "empty").string();
    const SimResult r =
        run_sim({"--tour", dir.string(), "--seconds", "1"}, scratch, {.env = {"PATH=" + path}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("korva_sim: sox not found; the tour has no spectrograms\n"),
              std::string::npos)
        << r.err;
    for (const ModeCase& m : kModes) {
        EXPECT_TRUE(fs::is_regular_file(dir / (std::string(m.stem) + ".wav"))) << m.stem;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_NE(entry.path().extension(), ".png") << entry.path();
    }
    EXPECT_EQ(korva_test::read_file(dir / "index.html").find("<img"), std::string::npos);
    expect_page_matches_folder(dir);
}

TEST(TourErrors, OneLineAndNothingWritten) {
    const ScratchFolder folder("tour_errors");
    const fs::path& scratch = folder.path();
    std::ofstream(scratch / "not-audio.wav") << "not audio";
    std::ofstream(scratch / "file") << "a file";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        fs::path dir;  // must not exist afterwards
    };
    const std::vector<Case> cases = {
        {"folder below a file",
         {"--tour", (scratch / "file" / "tour").string()},
         scratch / "file" / "tour"},
        {"input that is not audio",
         {"--tour", (scratch / "t1").string(), "--in", (scratch / "not-audio.wav").string()},
         scratch / "t1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SimResult r = run_sim(c.args, scratch);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("korva_sim: ")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(c.dir));
    }
}

TEST(TourErrors, AFailingPictureToolLeavesNothingBehind) {
    const ScratchFolder folder("tour_failing_tool");
    const fs::path& scratch = folder.path();
    fs::create_directories(scratch / "bin");
    const fs::path sox = scratch / "bin" / "sox";
    std::ofstream(sox) << "#!/bin/sh\necho 'cannot draw' >&2\nexit 1\n";
    fs::permissions(sox, fs::perms::owner_all);
    const std::string path = (scratch / "bin").string();
    const fs::path dir = scratch / "tour";
    const SimResult r = run_sim({"--tour", dir.string()}, scratch, {.env = {"PATH=" + path}});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.ends_with(": cannot draw\n")) << r.err;
    EXPECT_FALSE(fs::exists(dir)) << "partial tour left behind";
}

}  // namespace
