// The tour of the ten modes, run through the simulator program: what it writes into its
// folder, that every run is in its own mode, and that the page shows only what is there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio_io.h"

extern char** environ;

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

// A sample clocked in as frame k leaves as frame k + 320 in mode 0.
constexpr std::size_t kThruLatency = 320;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool is_png(const fs::path& path) {
    return slurp(path).starts_with("\x89PNG\r\n\x1a\n");
}

struct Result {
    int status;
    std::string err;
};

// Runs korva_sim with `args`; with `path` set, that is its whole PATH.
Result run_sim(const fs::path& scratch, const std::vector<std::string>& args,
               const std::string* path = nullptr) {
    std::vector<std::string> storage = {KORVA_SIM_BINARY};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    for (char** e = environ; *e != nullptr; e++) {
        if (path == nullptr || !std::string_view(*e).starts_with("PATH=")) {
            env_storage.emplace_back(*e);
        }
    }
    if (path != nullptr) {
        env_storage.push_back("PATH=" + *path);
    }
    std::vector<char*> envp;
    for (auto& e : env_storage) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    const std::string err_path = (scratch / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        return {-1, "cannot start " + storage[0]};
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(err_path)};
}

fs::path make_scratch(const std::string& name) {
    fs::path dir =
        fs::temp_directory_path() / ("korva_tour_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// One tour of the demo signal, shared by the checks on what it wrote.
class Tour : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_ = make_scratch("demo");
        dir_ = scratch_ / "tour";  // missing: the tour creates it
        result_ = run_sim(scratch_, {"--tour", dir_.string()});
    }
    static void TearDownTestSuite() { fs::remove_all(scratch_); }

    static std::vector<std::int32_t> left(const std::string& name) {
        return ks::read_input_file((dir_ / name).string()).left;
    }

    static inline fs::path scratch_;
    static inline fs::path dir_;
    static inline Result result_;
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
        EXPECT_EQ(m.impulse && is_png(dir_ / (s + ".impulse.png")), m.impulse);
    }
    EXPECT_TRUE(is_png(dir_ / "input.spectrogram.png"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "index.html"));
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
    }
}

TEST_F(Tour, EachRunIsInItsOwnModeFromPowerUp) {
    ASSERT_EQ(result_.status, 0) << result_.err;
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.stem);
        const std::string console = slurp(dir_ / (std::string(m.stem) + ".console.txt"));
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

// Every src and href of the page names a file of the folder, and every WAV has a player.
void expect_page_matches_folder(const fs::path& dir) {
    const std::string page = slurp(dir / "index.html");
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
        if (name.ends_with(".wav")) {
            EXPECT_NE(page.find("<audio controls preload=\"none\" src=\"" + name + "\">"),
                      std::string::npos)
                << name;
        }
        if (name.ends_with(".png")) {
            EXPECT_TRUE(linked.contains(name)) << name << " not on the page";
        }
    }
}

TEST_F(Tour, PageShowsOnlyFilesThatExist) {
    ASSERT_EQ(result_.status, 0) << result_.err;
    expect_page_matches_folder(dir_);
}

TEST(TourWithoutTools, WritesTheSoundAndThePageWithoutPictures) {
    const fs::path scratch = make_scratch("no_tools");
    const fs::path dir = scratch / "tour";
    fs::create_directories(scratch / "empty");
    // Pictures of an earlier tour would not belong to this one's sound.
    fs::create_directories(dir);
    std::ofstream(dir / "01-delay.impulse.png") << "old";
    const std::string path = (scratch / "empty").string();
    const Result r = run_sim(scratch, {"--tour", dir.string(), "--seconds", "1"}, &path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("korva_sim: sox not found; the tour has no spectrograms\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("korva_sim: gnuplot not found; the tour has no impulse-response plots\n"),
              std::string::npos)
        << r.err;
    for (const ModeCase& m : kModes) {
        EXPECT_TRUE(fs::is_regular_file(dir / (std::string(m.stem) + ".wav"))) << m.stem;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_NE(entry.path().extension(), ".png") << entry.path();
    }
    EXPECT_EQ(slurp(dir / "index.html").find("<img"), std::string::npos);
    expect_page_matches_folder(dir);
    fs::remove_all(scratch);
}

TEST(TourErrors, OneLineAndNothingWritten) {
    const fs::path scratch = make_scratch("errors");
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
        const Result r = run_sim(scratch, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("korva_sim: ")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(c.dir));
    }
    fs::remove_all(scratch);
}

TEST(TourErrors, AFailingPictureToolLeavesNothingBehind) {
    const fs::path scratch = make_scratch("failing_tool");
    fs::create_directories(scratch / "bin");
    const fs::path sox = scratch / "bin" / "sox";
    std::ofstream(sox) << "#!/bin/sh\necho 'cannot draw' >&2\nexit 1\n";
    fs::permissions(sox, fs::perms::owner_all);
    const std::string path = (scratch / "bin").string();
    const fs::path dir = scratch / "tour";
    const Result r = run_sim(scratch, {"--tour", dir.string()}, &path);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.ends_with(": cannot draw\n")) << r.err;
    EXPECT_FALSE(fs::exists(dir)) << "partial tour left behind";
    fs::remove_all(scratch);
}

}  // namespace
