// The tour of the ten modes, run through the simulator program: what it writes into its
// folder, that every run is in its own mode, that the page shows only what is there, and
// that neither a neighbour who can write into its folder (or beside it) nor a signal that ends
// it makes it write, remove or leave anything elsewhere; and its moves into place, all or
// nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korva_sim/audio/demo_signal.h"
#include "korva_sim/audio/input_audio.h"
#include "korva_sim/audio/input_reader.h"
#include "korva_sim/core/codes.h"
#include "korva_sim/tour/tour_publish.h"
#include "run_sim.h"
#include "sim_process.h"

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

constexpr std::size_t kThruLatency = korva_test::kThruLeadFrames;

bool is_png(const fs::path& path) {
    return korva_test::read_file(path).starts_with("\x89PNG\r\n\x1a\n");
}

using korva_test::run_sim;
using korva_test::ScratchFolder;
using korva_test::SimResult;
using korva_test::snapshot;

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

// A second tour into the same folder replaces the first one's files, its pictures included.
TEST(TourAgain, ReplacesTheFirstWithItsPictures) {
    const ScratchFolder folder("tour_again");
    const fs::path dir = folder.path() / "tour";
    for (int run = 0; run < 2; run++) {
        const SimResult r = run_sim({"--tour", dir.string(), "--seconds", "0.5"}, folder.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const ModeCase& m : kModes) {
        EXPECT_TRUE(is_png(dir / (std::string(m.stem) + ".spectrogram.png"))) << m.stem;
    }
    EXPECT_TRUE(is_png(dir / "input.spectrogram.png"));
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

// A folder beside the tour's with files someone cares about.
fs::path make_victim(const fs::path& scratch) {
    const fs::path victim = scratch / "victim";
    fs::create_directories(victim);
    std::ofstream(victim / "index.html") << "the victim's own page";
    std::ofstream(victim / "notes.txt") << "kept";
    return victim;
}

// The tour's folder is opened once, and never through a link: one planted there before the
// tour starts would otherwise take all its files elsewhere.
TEST(TourErrors, AFolderThatIsALinkIsRefused) {
    const ScratchFolder folder("tour_link");
    const fs::path victim = make_victim(folder.path());
    const auto before = snapshot(victim);
    const fs::path dir = folder.path() / "tour";
    fs::create_directory_symlink(victim, dir);
    const SimResult r = run_sim({"--tour", dir.string(), "--seconds", "0.5"}, folder.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "korva_sim: " + dir.string() +
                         ": a symbolic link, not a folder (name the folder itself)\n");
    EXPECT_EQ(snapshot(victim), before);
    EXPECT_EQ(fs::read_symlink(dir), victim);
}

// How a neighbour who can write into the tour's folder (or the folder it is in) tries to make
// the tour write into or remove from another folder: links to it planted where the staging
// folder may be made, the staging folder or the tour's folder itself swapped for such a link
// while the tour runs, and links to its files (and a FIFO nobody reads) planted at names of the
// tour's results.
struct NeighbourCase {
    const char* name;
    bool plant;         // links at .tour.PID for the tour's PID and the next ones, and others
    bool swap;          // the staging folder, once it holds a file, renamed and replaced
    bool failing_tool;  // sox fails: the tour fails and removes what it made
    bool at_results;    // links at index.html and 00-thru.wav, a FIFO at 01-delay.wav
    bool swap_dir;      // the tour's folder, once its staging folder holds a file, renamed
                        // (to moved-tour beside it) and replaced by a link to the other folder
};

// What the neighbour plants at names of the tour's results: a link to a file of the other
// folder, or (with no file) a FIFO nobody reads.
struct PlantedResult {
    const char* name;
    const char* victim_file;
};
constexpr PlantedResult kPlantedResults[] = {
    {"index.html", "index.html"}, {"00-thru.wav", "notes.txt"}, {"01-delay.wav", nullptr}};

void PrintTo(const NeighbourCase& c, std::ostream* os) {
    *os << c.name;
}

class TourNeighbour : public korva_test::ScratchDir,
                      public ::testing::WithParamInterface<NeighbourCase> {};

// The links are planted by a shell that then becomes the program, so that the links carry its
// PID. The other folder stays exactly as it was, every planted link stays a link to it, and
// the tour ends as it would without them: its files in place, or none of them and its status
// 2 when sox fails.
TEST_P(TourNeighbour, NeverReachesAnotherFolder) {
    const NeighbourCase& c = GetParam();
    const fs::path victim = make_victim(dir_);
    const auto victim_before = snapshot(victim);
    const fs::path dir = dir_ / "tour";
    fs::create_directories(dir);
    std::vector<std::string> env = {"DIR=" + dir.string(), "VICTIM=" + victim.string()};
    if (c.failing_tool) {
        fs::create_directories(dir_ / "bin");
        const fs::path sox = dir_ / "bin" / "sox";
        std::ofstream(sox) << "#!/bin/sh\necho 'cannot draw' >&2\nexit 1\n";
        fs::permissions(sox, fs::perms::owner_all);
        env.push_back("TOOLS=" + (dir_ / "bin").string());
    }
    std::size_t planted = 0;
    std::string script;
    if (c.plant) {
        script =
            "i=0; while [ $i -lt 64 ]; do ln -s \"$VICTIM\" \"$DIR/.tour.$(($$ + i))\"; "
            "i=$((i + 1)); done; "
            "for n in .tour .tour.XXXXXX .tour.0 .tour.tmp; do ln -s \"$VICTIM\" \"$DIR/$n\"; "
            "done; ";
        planted = 68;
    }
    const std::span<const PlantedResult> at_results =
        c.at_results ? std::span(kPlantedResults) : std::span<const PlantedResult>();
    for (const PlantedResult& p : at_results) {
        script += p.victim_file != nullptr ? "ln -s \"$VICTIM/" + std::string(p.victim_file) + "\" "
                                           : std::string("mkfifo ");
        script += "\"$DIR/" + std::string(p.name) + "\"; ";
    }
    script += "if [ -n \"$TOOLS\" ]; then PATH=\"$TOOLS\"; fi; exec \"$0\" \"$@\"";

    std::atomic<bool> ended{false};
    std::atomic<bool> swapped{false};
    const fs::path moved_dir = dir_ / "moved-tour";
    std::thread neighbour([&] {
        if (!c.swap && !c.swap_dir) {
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(dir, ec)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with(".tour.") && !entry.is_symlink() && entry.is_directory() &&
                    fs::exists(entry.path() / "input.wav")) {
                    if (c.swap_dir) {
                        fs::rename(dir, moved_dir);
                        fs::create_directory_symlink(victim, dir);
                    } else {
                        fs::rename(entry.path(), dir / "moved");
                        fs::create_directory_symlink(victim, entry.path());
                    }
                    swapped = true;
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Slow enough runs that the staging folder is swapped long before they end.
    std::vector<std::string> args = {"--tour", dir.string(), "--seconds", "0.5"};
    if (c.swap || c.swap_dir) {
        args.insert(args.end(), {"--no-skip", "--pass-cost", "50"});
    }
    const SimResult r = run_sim(args, dir_, {.env = env, .through = {"/bin/sh", "-c", script}});
    ended = true;
    neighbour.join();
    if (c.swap || c.swap_dir) {
        ASSERT_TRUE(swapped) << "the staging folder was never seen: " << r.err;
        planted += c.swap ? 1 : 0;
    }

    EXPECT_EQ(snapshot(victim), victim_before);
    // The tour's folder is the one it was given when it started, wherever that has gone.
    const fs::path results = c.swap_dir ? moved_dir : dir;
    if (c.swap_dir) {
        EXPECT_EQ(fs::read_symlink(dir), victim) << "the neighbour's link was touched";
    }
    const auto after = snapshot(results);
    std::size_t links = 0;
    for (const auto& [name, content] : after) {
        if (content == "-> " + victim.string()) {
            links++;
        } else {
            EXPECT_NE(name[0], '.') << "left behind: " << name;
        }
    }
    EXPECT_EQ(links, planted) << "a planted link was removed or replaced";
    for (const PlantedResult& p : at_results) {
        const auto it = after.find(p.name);
        ASSERT_NE(it, after.end()) << p.name << " is gone";
        if (c.failing_tool) {
            const std::string was = p.victim_file != nullptr
                                        ? "-> " + (victim / p.victim_file).string()
                                        : std::string("<special>");
            EXPECT_EQ(it->second, was) << p.name << " was changed by the failed tour";
        } else {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(results / p.name)))
                << p.name << " is still " << it->second;
        }
    }
    if (c.failing_tool) {
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(r.err.ends_with(": cannot draw\n")) << r.err;
        EXPECT_EQ(after.size(), planted + at_results.size()) << "the failed tour left files";
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(is_png(results / "00-thru.spectrogram.png"));
        expect_page_matches_folder(results);
    }
    EXPECT_FALSE(fs::exists(results / "moved")) << "the swapped staging folder was left";
}

const NeighbourCase kNeighbourCases[] = {
    {"LinksAtLikelyStagingNames", true, false, false, false, false},
    {"LinksAtLikelyStagingNamesAndAFailingTour", true, false, true, false, false},
    {"StagingFolderSwappedForALink", false, true, false, false, false},
    {"StagingFolderSwappedForALinkAndAFailingTour", false, true, true, false, false},
    {"LinksAndAFifoAtResultNames", false, false, false, true, false},
    {"LinksAndAFifoAtResultNamesAndAFailingTour", false, false, true, true, false},
    {"TourFolderSwappedForALink", false, false, false, false, true},
    {"TourFolderSwappedForALinkAndAFailingTour", false, false, true, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, TourNeighbour, ::testing::ValuesIn(kNeighbourCases),
                         [](const auto& info) { return std::string(info.param.name); });

using TourRace = korva_test::ScratchDir;

// The names whose entries differ between two snapshots, for a failure that shows what changed
// without the files' bytes.
std::string changed_names(const std::map<std::string, std::string>& before,
                          const std::map<std::string, std::string>& after) {
    std::string changed;
    for (const auto& [name, content] : before) {
        const auto it = after.find(name);
        if (it == after.end()) {
            changed += " -" + name;
        } else if (it->second != content) {
            changed += " ~" + name;
        }
    }
    for (const auto& [name, content] : after) {
        if (!before.contains(name)) {
            changed += " +" + name;
        }
    }
    return changed;
}

// The moves into place themselves, on two folders of the test's own: an earlier tour's files
// in the tour's folder (a file of mode 640, a link to a file elsewhere, a FIFO, an old picture
// this tour did not draw) and this tour's files in the staging folder.
class TourPublish : public korva_test::ScratchDir {
  protected:
    void SetUp() override {
        korva_test::ScratchDir::SetUp();
        victim_ = make_victim(dir_);
        stage_path_ = dir_ / "tour" / ".tour.test";
        fs::create_directories(stage_path_);
        std::ofstream(dir() / "00-thru.wav") << "earlier sound";
        fs::permissions(dir() / "00-thru.wav", fs::perms(0640));
        fs::create_symlink(victim_ / "notes.txt", dir() / "01-delay.wav");
        ASSERT_EQ(::mkfifo((dir() / "02-reverb.wav").c_str(), 0600), 0);
        std::ofstream(dir() / "01-delay.impulse.png") << "an old picture";
        for (const std::string& name : results_) {
            std::ofstream(stage_path_ / name) << "new " << name;
        }
        dir_fd_ = ::open(dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        stage_fd_ = ::open(stage_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_fd_, 0);
        ASSERT_GE(stage_fd_, 0);
    }
    void TearDown() override {
        ::close(dir_fd_);
        ::close(stage_fd_);
        korva_test::ScratchDir::TearDown();
    }
    fs::path dir() const { return dir_ / "tour"; }
    // The tour's folder without the staging folder, with each entry's permissions.
    std::map<std::string, std::string> state() const {
        std::map<std::string, std::string> out;
        for (const auto& [name, content] : snapshot(dir())) {
            if (!name.starts_with(".tour.test")) {
                const auto perms = fs::symlink_status(dir() / name).permissions();
                out[name] = content + " (mode " + std::to_string(static_cast<int>(perms)) + ")";
            }
        }
        return out;
    }
    void publish() { ks::publish_tour(stage_fd_, dir_fd_, dir().string(), results_, pictures_); }

    fs::path victim_;
    fs::path stage_path_;
    int dir_fd_ = -1;
    int stage_fd_ = -1;
    const std::vector<std::string> results_ = {"00-thru.wav", "01-delay.wav", "02-reverb.wav",
                                               "korva.css", "index.html"};
    const std::vector<std::string> pictures_ = {"00-thru.spectrogram.png", "01-delay.impulse.png"};
};

TEST_F(TourPublish, ReplacesWhatIsAtEachNameNeverFollowingIt) {
    const auto victim_before = snapshot(victim_);
    ASSERT_NO_THROW(publish());
    for (const std::string& name : results_) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir() / name)));
        EXPECT_EQ(korva_test::read_file(dir() / name), "new " + name);
    }
    EXPECT_EQ(fs::status(dir() / "00-thru.wav").permissions(), fs::perms(0640))
        << "the replacement lost the replaced file's permissions";
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "01-delay.impulse.png")))
        << "the old picture is still there";
    EXPECT_EQ(snapshot(victim_), victim_before);
    // What was replaced waits in the staging folder, which the tour then removes.
    EXPECT_EQ(fs::read_symlink(stage_path_ / "01-delay.wav"), victim_ / "notes.txt");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(stage_path_ / "02-reverb.wav")));
}

// The last file to move is gone from the staging folder: its move fails, and every move
// before it is undone.
TEST_F(TourPublish, AFailureAtTheLastMoveLeavesTheFolderAsItWas) {
    const auto before = state();
    fs::remove(stage_path_ / "index.html");
    try {
        publish();
        ADD_FAILURE() << "the moves succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), (dir() / "index.html").string() +
                                             ": cannot move into place: No such file or directory");
    }
    EXPECT_EQ(changed_names(before, state()), "") << "the failed moves changed these";
    EXPECT_EQ(state(), before);
    for (const std::string name : {"00-thru.wav", "01-delay.wav", "02-reverb.wav", "korva.css"}) {
        const fs::path staged = stage_path_ / name;
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(staged))) << name << " is not ours";
        EXPECT_EQ(korva_test::read_file(staged), "new " + name) << name;
    }
}

// A folder at a name is found before anything moves.
TEST_F(TourPublish, AFolderInTheWayMovesNothing) {
    fs::create_directories(dir() / "korva.css");
    const auto before = state();
    EXPECT_THROW(publish(), std::runtime_error);
    EXPECT_EQ(changed_names(before, state()), "");
}

// A neighbour makes a folder at index.html, the last name the tour moves a file to, as soon
// as the first of its files is in place (told by inotify): the tour fails at that last move,
// and every file it had placed is taken back out, every one it replaced put back, so that its
// folder is exactly as it was but for the neighbour's folder. A neighbour too late (index.html
// already placed) leaves a tour that succeeded; the race is run again then.
TEST_F(TourRace, AFolderAtTheLastNameDuringTheMovesLeavesTheFolderAsItWas) {
    const fs::path victim = make_victim(dir_);
    const fs::path dir = dir_ / "tour";
    bool raced = false;
    for (int attempt = 0; attempt < 5 && !raced; attempt++) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "00-thru.wav") << "earlier sound";
        std::ofstream(dir / "korva.css") << "earlier style";
        fs::create_symlink(victim / "notes.txt", dir / "01-delay.wav");
        ASSERT_EQ(::mkfifo((dir / "02-reverb.wav").c_str(), 0600), 0);
        const auto before = snapshot(dir);

        const int watch_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch_fd, 0);
        ASSERT_GE(::inotify_add_watch(watch_fd, dir.c_str(), IN_MOVED_TO), 0);
        std::atomic<bool> ended{false};
        int made = -1;  // 0, or the errno of the neighbour's mkdir
        std::thread neighbour([&] {
            alignas(inotify_event) char events[4096];
            while (!ended && made < 0) {
                struct pollfd pfd {
                    watch_fd, POLLIN, 0
                };
                if (::poll(&pfd, 1, 10) <= 0) {
                    continue;
                }
                const ssize_t n = ::read(watch_fd, events, sizeof events);
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                    if (e->len > 0 && e->name[0] != '.' && made < 0) {
                        made = ::mkdir((dir / "index.html").c_str(), 0755) == 0 ? 0 : errno;
                    }
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
            }
        });
        const SimResult r = run_sim({"--tour", dir.string(), "--seconds", "0.5"}, dir_);
        ended = true;
        neighbour.join();
        ::close(watch_fd);
        if (made != 0) {
            EXPECT_EQ(r.status, 0) << "the neighbour was too late, yet: " << r.err;
            continue;
        }
        raced = true;
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(r.err.ends_with("/tour/index.html: cannot move into place: Is a directory\n"))
            << r.err;
        auto expected = before;
        expected["index.html"] = "<dir>";
        EXPECT_EQ(changed_names(expected, snapshot(dir)), "") << "the failed tour changed these";
    }
    EXPECT_TRUE(raced) << "the neighbour never made its folder before the last move";
}

// A process as /proc shows it, named by its PID and its start time (so that a PID used again
// by another process is not taken for it).
struct Process {
    pid_t pid;
    std::string start;
    bool operator<(const Process& other) const { return pid < other.pid; }
};

// The fields of /proc/PID/stat after the command name: state first, start time 20th.
std::vector<std::string> stat_fields(pid_t pid) {
    const std::string stat = korva_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::vector<std::string> fields;
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) {
        return fields;
    }
    std::istringstream rest(stat.substr(paren + 1));
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// Running, sleeping or stopped: not gone, and not a zombie waiting to be reaped.
bool alive(const Process& p) {
    const std::vector<std::string> f = stat_fields(p.pid);
    return f.size() > 19 && f[19] == p.start && f[0] != "Z" && f[0] != "X";
}

std::set<Process> children_of(pid_t pid) {
    const std::string p = std::to_string(pid);
    std::istringstream list(korva_test::read_file("/proc/" + p + "/task/" + p + "/children"));
    std::set<Process> children;
    for (pid_t child = 0; list >> child;) {
        const std::vector<std::string> f = stat_fields(child);
        if (f.size() > 19) {
            children.insert({child, f[19]});
        }
    }
    return children;
}

// Child processes that must not outlive a test, whatever it finds: killed at its end.
struct Reaper {
    std::set<Process> processes;
    ~Reaper() {
        for (const Process& p : processes) {
            if (alive(p)) {
                ::kill(p.pid, SIGKILL);
            }
        }
    }
};

// Runs long enough that they are all still going when the test acts: 1000 s of simulated
// time at 1 ns a main-loop pass, every pass run.
const std::vector<std::string> kLongTour = {"--seconds", "1000", "--no-skip", "--pass-cost", "1"};

// Waits until `tour` has its runs going: a staging folder in `dir` and as many children as it
// runs at once (one per CPU, at most the fifteen runs). Returns them.
std::set<Process> wait_for_runs(korva_test::SimProcess& tour, const fs::path& dir) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t cpus = 1;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        cpus = static_cast<std::size_t>(CPU_COUNT(&set));
    }
    const std::size_t expected = std::min<std::size_t>(15, cpus);
    std::set<Process> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline &&
           !tour.ended_within(std::chrono::milliseconds(0))) {
        bool staging = false;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            staging = staging || entry.path().filename().string().starts_with(".tour.");
        }
        const std::set<Process> now = children_of(tour.pid());
        seen.insert(now.begin(), now.end());
        if (staging && now.size() >= expected) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
}

// A tour of long runs in the background in `dir()`, started by start() once its runs are going.
// It leads a process group of its own, so that a signal to that group reaches it as a
// terminal's would and never this test.
class LongTour : public korva_test::ScratchDir {
  protected:
    fs::path dir() const { return dir_ / "tour"; }
    // Starts the tour (through `through`, such as nohup) and waits for its runs.
    void start(const std::vector<std::string>& through = {}) {
        std::vector<std::string> args = {"--tour", dir().string()};
        args.insert(args.end(), kLongTour.begin(), kLongTour.end());
        tour_.emplace(args, dir_, korva_test::RunOptions{.through = through, .own_group = true});
        ASSERT_GT(tour_->pid(), 0);
        runs_.processes = wait_for_runs(*tour_, dir());
        ASSERT_FALSE(runs_.processes.empty()) << "no runs started: " << tour_->err_so_far();
    }
    // Waits for the tour's end after signal `sig`: it exits with 128 + sig.
    void expect_ended_by(int sig) {
        const std::optional<int> status = tour_->ended_within(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value())
            << "still running after the signal: " << tour_->err_so_far();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + sig)
            << korva_test::SimProcess::exit_text(*status) << ": " << tour_->err_so_far();
    }
    void expect_runs_ended() const {
        for (const Process& p : runs_.processes) {
            EXPECT_FALSE(alive(p)) << "run " << p.pid << " outlived its tour";
        }
    }

    std::optional<korva_test::SimProcess> tour_;
    Reaper runs_;
};

struct StopCase {
    const char* name;
    int sig;
    bool to_group;  // sent to the tour's process group, as a terminal sends it
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class TourStopped : public LongTour, public ::testing::WithParamInterface<StopCase> {};

// A tour ended by a stop signal while its runs are going: its status says which signal, its
// runs end with it, and its folder (with an earlier tour's files) is exactly as it was: no
// staging folder, no temporary file.
TEST_P(TourStopped, EndsItsRunsAndLeavesItsFolderAsItWas) {
    const StopCase& c = GetParam();
    fs::create_directories(dir());
    std::ofstream(dir() / "index.html") << "an earlier tour";
    std::ofstream(dir() / "00-thru.wav") << "earlier sound";
    const auto before = snapshot(dir());
    ASSERT_NO_FATAL_FAILURE(start());
    for (const Process& p : runs_.processes) {
        ASSERT_TRUE(alive(p)) << "a run ended before the signal: " << tour_->err_so_far();
    }

    ASSERT_EQ(::kill(c.to_group ? -tour_->pid() : tour_->pid(), c.sig), 0);
    ASSERT_NO_FATAL_FAILURE(expect_ended_by(c.sig));
    expect_runs_ended();
    EXPECT_EQ(snapshot(dir()), before);
}

const StopCase kStopCases[] = {
    {"Sigterm", SIGTERM, false},
    {"SigintFromTheTerminal", SIGINT, true},
    {"SighupFromTheTerminal", SIGHUP, true},
};

INSTANTIATE_TEST_SUITE_P(Signals, TourStopped, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

using TourPaused = LongTour;

// The terminal's Ctrl-Z pauses the runs with the tour, and a signal then still ends it all.
TEST_F(TourPaused, ItsRunsPauseWithIt) {
    ASSERT_NO_FATAL_FAILURE(start());

    ASSERT_EQ(::kill(-tour_->pid(), SIGTSTP), 0);
    const auto stopped = [](const Process& p) { return stat_fields(p.pid).at(0) == "T"; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline &&
           !std::all_of(runs_.processes.begin(), runs_.processes.end(), stopped)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const Process& p : runs_.processes) {
        EXPECT_TRUE(stopped(p)) << "run " << p.pid << " went on while the tour was paused";
    }
    ASSERT_EQ(::kill(-tour_->pid(), SIGCONT), 0);
    ASSERT_EQ(::kill(tour_->pid(), SIGTERM), 0);
    ASSERT_NO_FATAL_FAILURE(expect_ended_by(SIGTERM));
    EXPECT_FALSE(fs::exists(dir()));
}

using TourUnderNohup = LongTour;

// A hangup is ignored under nohup, by the tour and its runs alike; SIGTERM still ends them.
TEST_F(TourUnderNohup, CarriesOnThroughAHangup) {
    ASSERT_NO_FATAL_FAILURE(start({"/usr/bin/nohup"}));

    ASSERT_EQ(::kill(-tour_->pid(), SIGHUP), 0);
    EXPECT_FALSE(tour_->ended_within(std::chrono::milliseconds(300)).has_value())
        << "the tour ended on a hangup under nohup: " << tour_->err_so_far();
    for (const Process& p : runs_.processes) {
        EXPECT_TRUE(alive(p)) << "run " << p.pid << " ended on a hangup under nohup";
    }
    ASSERT_EQ(::kill(tour_->pid(), SIGTERM), 0);
    ASSERT_NO_FATAL_FAILURE(expect_ended_by(SIGTERM));
    expect_runs_ended();
    EXPECT_FALSE(fs::exists(dir()));
}

using TourKilled = LongTour;

// A tour killed outright has no say in it, yet its runs end with it.
TEST_F(TourKilled, ItsRunsEndWithIt) {
    ASSERT_NO_FATAL_FAILURE(start());

    ASSERT_EQ(::kill(tour_->pid(), SIGKILL), 0);
    ASSERT_TRUE(tour_->ended_within(std::chrono::seconds(30)).has_value());
    // They are told of their parent's death by the kernel, a moment later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline &&
           std::any_of(runs_.processes.begin(), runs_.processes.end(), alive)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    expect_runs_ended();
}

}  // namespace
