// What every output of the simulator program (--out, --console, --events, the tour's files)
// does to what its path points at: a device or FIFO is written, never replaced; a symlink is
// followed; a planted name is never opened; two outputs on one file, a failing standard
// output and a tour that cannot place all its files are one line, status 2 and nothing
// changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "run_sim.h"

namespace {

namespace fs = std::filesystem;
using korva_test::expect_one_line;
using korva_test::read_file;
using korva_test::run_sim;
using korva_test::snapshot;

// A short run with something on every output.
const std::vector<std::string> kRun = {"--seconds", "0.5", "--type", "0.2=p"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class Outputs : public korva_test::ScratchDir {
  protected:
    // What the run writes to ordinary files, as the reference for other destinations.
    std::map<std::string, std::string> reference() {
        fs::create_directory(dir_ / "ref");
        const auto r =
            run_sim(with(kRun, {"--out", file("ref/out.wav"), "--console", file("ref/console.txt"),
                                "--events", file("ref/events.txt")}),
                    dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> ref = snapshot(dir_ / "ref");
        fs::remove_all(dir_ / "ref");
        return ref;
    }
};

TEST_F(Outputs, DeviceNodeIsWrittenNotReplaced) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a device node needs root";
    }
    ASSERT_EQ(::mknod(file("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    const auto r = run_sim(
        with(kRun, {"--out", file("null"), "--console", file("null"), "--events", file("null")}),
        dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat(file("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
    EXPECT_EQ(snapshot(dir_).size(), 1u);  // no temporary file left beside it
}

// Each output in turn goes to a FIFO; its reader gets exactly the bytes an ordinary file
// would have held (the WAV file's header included, which is only final at the end).
TEST_F(Outputs, FifoReaderGetsTheWholeOutput) {
    const auto ref = reference();
    const std::pair<std::string, std::string> outputs[] = {
        {"--out", "out.wav"}, {"--console", "console.txt"}, {"--events", "events.txt"}};
    for (const auto& [option, name] : outputs) {
        SCOPED_TRACE(option);
        EXPECT_FALSE(ref.at(name).empty());
        ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
        std::string received;
        std::thread reader([&] { received = read_file(file("fifo")); });
        std::vector<std::string> args = kRun;
        for (const auto& [opt, other] : outputs) {
            args.push_back(opt);
            args.push_back(opt == option ? file("fifo") : file(other));
        }
        const auto r = run_sim(args, dir_);
        if (fs::symlink_status(file("fifo")).type() != fs::file_type::fifo) {
            reader.detach();  // waits on a FIFO no longer there, until the process ends
            FAIL() << option << ": the FIFO was replaced";
        }
        // A reader still waiting (the program never opened the FIFO) is let go.
        if (int fd = ::open(file("fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
            ::close(fd);
        }
        reader.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(received, ref.at(name));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
}

// A symlink stays a symlink, and its target (in another folder, existing or not yet) holds
// the output.
TEST_F(Outputs, SymlinkIsFollowedToItsTarget) {
    const auto ref = reference();
    fs::create_directory(dir_ / "real");
    std::ofstream(file("real/old.txt")) << "old";
    fs::create_symlink("real/old.txt", dir_ / "console.txt");
    fs::create_symlink(dir_ / "real/new.wav", dir_ / "out.wav");
    fs::create_symlink("events2.txt", dir_ / "events.txt");
    fs::create_symlink("real/events.txt", dir_ / "events2.txt");  // a chain of two
    const auto r = run_sim(with(kRun, {"--out", file("out.wav"), "--console", file("console.txt"),
                                       "--events", file("events.txt")}),
                           dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* link : {"out.wav", "console.txt", "events.txt", "events2.txt"}) {
        EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
    }
    EXPECT_EQ(read_file(file("real/old.txt")), ref.at("console.txt"));
    EXPECT_EQ(read_file(file("real/new.wav")), ref.at("out.wav"));
    EXPECT_EQ(read_file(file("real/events.txt")), ref.at("events.txt"));
    EXPECT_EQ(snapshot(dir_).size(), 8u);  // four links, real/ with three files, nothing else
}

// Symlinks planted under the temporary names the program once used (.NAME.part.PID,
// .NAME.PID.N.tmp) by a shell that then becomes the program, so that they carry its PID: the
// victim stays as it was and the outputs are those of an undisturbed run.
TEST_F(Outputs, PlantedSymlinkVictimIsUntouched) {
    const auto ref = reference();
    std::ofstream(file("victim.txt")) << "precious";
    const std::string script =
        "for n in console.txt events.txt out.wav; do "
        "ln -s victim.txt \"$DIR/.$n.part.$$\"; "
        "ln -s victim.txt \"$DIR/.$n.$$.0.tmp\"; done; exec \"$0\" \"$@\"";
    const auto r =
        run_sim(with(kRun, {"--out", file("out.wav"), "--console", file("console.txt"), "--events",
                            file("events.txt")}),
                dir_, {.env = {"DIR=" + dir_.string()}, .through = {"/bin/sh", "-c", script}});
    EXPECT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(read_file(file("victim.txt")), "precious");
    const auto after = snapshot(dir_);
    int planted = 0;
    for (const auto& [name, content] : after) {
        planted += content == "-> victim.txt" ? 1 : 0;
    }
    EXPECT_EQ(planted, 6);  // every planted link still there, none followed or replaced
    EXPECT_EQ(after.size(), 10u);
    for (const char* name : {"out.wav", "console.txt", "events.txt"}) {
        EXPECT_EQ(after.at(name), ref.at(name)) << name;
    }
}

struct SamePair {
    const char* name;
    std::vector<std::string> args;  // "@" at the start of an argument is the scratch folder
};

void PrintTo(const SamePair& c, std::ostream* os) {
    *os << c.name;
}

class SameFile : public korva_test::ScratchDir, public ::testing::WithParamInterface<SamePair> {};

// Two outputs on one file are refused before the run: one line, status 2, and the folder
// (with x holding "old", y a symlink to x) exactly as it was.
TEST_P(SameFile, IsRefusedWithNothingWritten) {
    std::ofstream(file("x")) << "old";
    fs::create_symlink("x", dir_ / "y");
    fs::create_directory(dir_ / "sub");
    const auto before = snapshot(dir_);
    std::vector<std::string> args = {"--seconds", "0.2"};
    for (std::string a : GetParam().args) {
        args.push_back(a.rfind('@', 0) == 0 ? dir_.string() + a.substr(1) : a);
    }
    const auto r = run_sim(args, dir_);
    expect_one_line(r, "name the same file");
    EXPECT_EQ(snapshot(dir_), before);
}

const SamePair kSamePairs[] = {
    {"OutAndConsole", {"--out", "@/x", "--console", "@/x"}},
    {"EventsAndConsole", {"--events", "@/x", "--console", "@/x"}},
    {"ThroughASymlink", {"--out", "@/y", "--events", "@/x"}},
    {"NotYetThereSpeltTwoWays", {"--out", "@/new", "--console", "@/sub/../new"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SameFile, ::testing::ValuesIn(kSamePairs),
                         [](const auto& info) { return std::string(info.param.name); });

// The input is read before the output replaces it: one path for both works.
TEST_F(Outputs, InputAndOutputOnOnePathWork) {
    ASSERT_EQ(
        run_sim({"--seconds", "0.5", "--out", file("a.wav"), "--console", file("c")}, dir_).status,
        0);
    const auto r =
        run_sim({"--in", file("a.wav"), "--out", file("a.wav"), "--console", file("c")}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(dir_).size(), 2u);
}

// Standard output that fails: one line, status 2, and no output file or temporary file left.
TEST_F(Outputs, FailingStandardOutputIsOneLineAndNothingLeft) {
    struct Case {
        const char* name;
        const char* message;
    };
    for (const Case& c : {Case{"full", "standard output: cannot write: No space left on device"},
                          Case{"closed pipe", "standard output: cannot write: Broken pipe"}}) {
        SCOPED_TRACE(c.name);
        int fd = -1;
        int pipe_fds[2] = {-1, -1};
        if (std::string(c.name) == "full") {
            fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        } else {
            ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
            ::close(pipe_fds[0]);
            fd = pipe_fds[1];
        }
        ASSERT_GE(fd, 0);
        const auto r =
            run_sim(with(kRun, {"--out", file("out.wav"), "--events", file("events.txt")}), dir_,
                    {.out_fd = fd});
        ::close(fd);
        expect_one_line(r, c.message);
        EXPECT_TRUE(fs::is_empty(dir_)) << snapshot(dir_).begin()->first;
    }
}

// A tour whose folder has a folder where one of its files goes fails before it places any
// file: the folder, with an earlier tour's files, stays exactly as it was.
TEST_F(Outputs, BlockedTourLeavesItsFolderAsItWas) {
    const fs::path tour = dir_ / "tour";
    fs::create_directories(tour / "05-tremolo.wav");
    std::ofstream(tour / "index.html") << "an earlier tour";
    std::ofstream(tour / "00-thru.wav") << "earlier sound";
    std::ofstream(tour / "00-thru.spectrogram.png") << "earlier picture";
    const auto before = snapshot(tour);
    const auto r = run_sim({"--tour", tour.string(), "--seconds", "0.5"}, dir_);
    EXPECT_EQ(r.status, 2);
    const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_NE(last.find("05-tremolo.wav: cannot create: Is a directory"), std::string::npos)
        << r.err;
    EXPECT_EQ(snapshot(tour), before);
}

}  // namespace
