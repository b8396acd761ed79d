// Bad audio files, bad options and unwritable outputs: the simulator program says what is
// wrong in one line on stderr, exits with status 2 and leaves no output file behind. The
// same cases are listed in docs/troubleshooting.md.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "korva_sim/audio/input_audio.h"
#include "korva_sim/audio/input_reader.h"
#include "run_sim.h"

namespace {

namespace fs = std::filesystem;
using korva_test::run_sim;

struct BadRun {
    const char* name;
    std::vector<std::string> args;  // "@" at the start of an argument is the scratch directory
    const char* message;            // part of the one line on stderr
};

const BadRun kBadRuns[] = {
    {"MissingInput", {"--in", "@/none.wav"}, "--in: File does not exist"},
    {"InputIsADirectory", {"--in", "@"}, "File is actually a directory"},
    {"InputNotAudio", {"--in", "@/text.txt"}, "not an audio file libsndfile can read"},
    {"InputWithoutFrames", {"--in", "@/header_only.wav"}, "header_only.wav"},
    // libvorbis leaks here; a sanitizer build must still give the one line and status 2.
    {"InputMalformedOgg",
     {"--in", "@/malformed_setup.ogg"},
     "malformed_setup.ogg: not an audio file libsndfile can read"},
    {"InputTooManyChannels", {"--in", "@/many_channels.wav"}, "many_channels.wav"},
    // Raw 8-bit samples that begin like two MPEG frames: libsndfile opens them as MPEG, and
    // its decoder's complaints about every frame stay off standard error.
    {"InputRaw8BitTakenForMpeg",
     {"--in", "@/raw_8bit.u8"},
     "raw_8bit.u8: read error: not a valid MPEG audio stream"},
    {"SecondsNotANumber", {"--seconds", "ten"}, "expected seconds, such as 1.5"},
    {"SecondsNegative", {"--seconds", "-1"}, "--seconds"},
    {"SecondsTooMany", {"--seconds", "1000001"}, "more than 1000000 seconds"},
    {"SecondsTooPrecise", {"--seconds", "0.0000000001"}, "more than nine decimals"},
    {"SecondsJustOverTheLimit", {"--seconds", "1000000.000000001"}, "more than 1000000 seconds"},
    {"SecondsEmpty", {"--seconds", ""}, "--seconds '': expected seconds"},
    {"OutEmpty", {"--out", ""}, "--out '': expected a path"},
    {"ConsoleEmpty", {"--console", ""}, "--console '': expected a path"},
    {"EventsEmpty", {"--events", ""}, "--events '': expected a path"},
    {"InEmpty", {"--in", ""}, "--in '': expected a path"},
    {"SiteEmpty", {"--panel", "0", "--site", ""}, "--site '': expected a path"},
    {"PressTimeEmpty", {"--press", ":1"}, "--press time ''"},
    {"PathControlBytesQuoted",
     {"--out", "@/a\nb\x1b[0m/out.wav"},
     "a\\x0ab\\x1b[0m/out.wav: cannot create: No such file or directory"},
    {"TypeWithoutTime", {"--type", "p"}, "expected T=TEXT"},
    {"TypeUnknownEscape", {"--type", "1=\\q"}, "unknown escape"},
    {"TypeShortHex", {"--type", "1=\\x4"}, "\\x needs two hex digits"},
    {"TypeLoneBackslash", {"--type", "1=p\\"}, "lone backslash"},
    {"TypeControlBytesQuoted", {"--type", "1\n2=p"}, "'1\\x0a2'"},
    {"PressZeroHold", {"--press", "1:0"}, "the hold must be longer than 0 s"},
    {"FaultUnknown", {"--fault", "ssi-jam@1"}, "unknown fault"},
    {"FaultWithoutTime", {"--fault", "ssi-stop"}, "expected ssi-writeread@T or ssi-stop@T"},
    {"FailUnknown", {"--fail", "ssi-close"}, "--fail"},
    {"PassCostZero", {"--pass-cost", "0"}, "--pass-cost"},
    {"PassCostAtZero", {"--pass-cost-at", "1=0"}, "a pass costs at least 1 ns"},
    {"PassCostAtNotANumber", {"--pass-cost-at", "1=fast"}, "expected whole nanoseconds"},
    {"UnknownOption", {"--colour"}, "--colour"},
    {"PanelPortOutOfRange", {"--panel", "70000"}, "--panel"},
    {"PanelBindNotAnAddress",
     {"--panel", "0", "--panel-bind", "nowhere"},
     "--panel-bind nowhere: not an IP address"},
    {"PanelBindNotOurs",
     {"--panel", "0", "--panel-bind", "192.0.2.1"},
     "front panel: cannot listen on 192.0.2.1 port 0"},
    {"PanelBindWithoutPanel", {"--panel-bind", "127.0.0.1"}, "--panel-bind"},
    {"OutInMissingDirectory", {"--out", "@/no/such/dir/out.wav"}, "out.wav"},
    {"OutUnderAFile", {"--out", "@/text.txt/out.wav"}, "out.wav"},
    {"ConsoleInMissingDirectory", {"--console", "@/no/such/dir/console.txt"}, "console.txt"},
    {"EventsIsADirectory", {"--events", "@"}, "Is a directory"},
    {"ConsoleIsADirectory", {"--console", "@/"}, "Is a directory"},
};

void PrintTo(const BadRun& r, std::ostream* os) {
    *os << r.name;
}

class BadInput : public korva_test::ScratchDir, public ::testing::WithParamInterface<BadRun> {
  protected:
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            names.insert(entry.path().string());
        }
        return names;
    }
};

TEST_P(BadInput, OneLineStatusTwoNoOutput) {
    const BadRun& run = GetParam();
    for (const char* name : {"text.txt", "header_only.wav", "many_channels.wav",
                             "malformed_setup.ogg", "raw_8bit.u8"}) {
        fs::copy_file(fs::path(KORVA_AUDIO_CORPUS) / name, dir_ / name);
    }
    const auto before = listing();
    std::vector<std::string> args;
    for (const std::string& a : run.args) {
        args.push_back(a[0] == '@' ? dir_.string() + a.substr(1) : a);
    }
    // Every output is asked for, so that none may be left behind half-written.
    for (const char* option : {"--out", "--console", "--events"}) {
        if (std::find(args.begin(), args.end(), option) == args.end()) {
            args.push_back(option);
            args.push_back(file(std::string(option + 2) + ".out"));
        }
    }
    if (std::find(args.begin(), args.end(), "--seconds") == args.end()) {
        args.push_back("--seconds");
        args.push_back("1");
    }

    const auto result = run_sim(args, dir_);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    korva_test::expect_one_line(result, run.message);
    EXPECT_EQ(listing(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(kBadRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// --tour takes no other output, so its empty value is tried on its own.
TEST_F(BadInput, EmptyTourFolderIsAnError) {
    const auto result = run_sim({"--tour", "", "--seconds", "0.1"}, dir_);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "korva_sim: --tour '': expected a path\n");
    EXPECT_TRUE(fs::is_empty(dir_));
}

// A disk that fills up during the run, by a file size limit the simulator inherits (writes
// then fail with EFBIG instead of a signal): the audio output fails while the board runs,
// the console only when it is written out at the end. Either way the run stops with the
// one line, and neither output is left behind.
struct FullDisk {
    const char* name;
    std::vector<std::string> outputs;
    const char* message;
};

void PrintTo(const FullDisk& d, std::ostream* os) {
    *os << d.name;
}

class DiskFull : public korva_test::ScratchDir, public ::testing::WithParamInterface<FullDisk> {};

TEST_P(DiskFull, StopsWithOneLineAndNoOutput) {
    std::vector<std::string> args{"--seconds", "5", "--type", "1=pppp"};
    for (const std::string& option : GetParam().outputs) {
        args.push_back(option);
        args.push_back(file(option.substr(2) + ".out"));
    }
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = run_sim(args, dir_);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    korva_test::expect_one_line(result, GetParam().message);
    EXPECT_TRUE(fs::is_empty(dir_));
}

const FullDisk kFullDisks[] = {
    {"AudioOut", {"--out", "--console"}, "out.out: cannot write: File too large"},
    {"Console", {"--console", "--events"}, "console.out: cannot write: File too large"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DiskFull, ::testing::ValuesIn(kFullDisks),
                         [](const auto& info) { return std::string(info.param.name); });

// A 150-byte FLAC file whose header claims 654 million frames: reading it must not reserve
// memory for all of them (found by fuzz_audio_file). The address space is limited so that
// such a reservation fails; sanitizer builds reserve their shadow memory and cannot run so.
TEST(HugeFrameCount, ReadWithoutReservingTheClaim) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
#else
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = std::size_t{1} << 30;
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &small), 0);
    const std::string path = std::string(KORVA_AUDIO_CORPUS) + "/huge_frame_count.flac";
    bool bad_alloc = false;
    try {
        korva_sim::InputAudio audio = korva_sim::read_input_file(path);
        EXPECT_EQ(audio.left.size(), audio.right.size());
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path, 0), 0u) << e.what();
    } catch (const std::bad_alloc&) {
        bad_alloc = true;
    }
    ::setrlimit(RLIMIT_AS, &old_limit);
    EXPECT_FALSE(bad_alloc);
#endif
}

}  // namespace
