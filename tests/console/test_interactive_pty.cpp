// The interactive session of korva_sim on a pseudo-terminal: it shows the start-up text,
// answers a key, quits with Ctrl-] q or ends on Ctrl-C (or SIGTERM, or SIGHUP) with its
// outputs written and the signal's exit status, and leaves the terminal settings as they
// were; it runs the offline run's board through pass cost changes; in a live run on a JACK
// server the same, with time moved on by the server.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "jack_server.h"
#include "korva_sim/audio/wav_writer.h"
#include "korva_sim/core/time.h"
#include "noise.h"
#include "run_sim.h"
#include "sim_process.h"

namespace {

using korva_test::kStartupText;
using korva_test::read_file;

constexpr auto kTimeout = std::chrono::seconds(20);
const std::string kStatus = "p\r\nvolume(0, 1, 2) = (2048, 2048, 2048) sw = 0\r\n\r\n>";

// The screen text without the window-title sequences (ESC ] ... BEL and ESC [ ... t).
std::string without_escapes(const std::string& screen) {
    std::string text;
    for (std::size_t i = 0; i < screen.size(); i++) {
        if (screen[i] == '\033' && i + 1 < screen.size() && screen[i + 1] == ']') {
            i = screen.find('\a', i);
            if (i == std::string::npos) {
                break;
            }
        } else if (screen[i] == '\033' && i + 1 < screen.size() && screen[i + 1] == '[') {
            i = screen.find('t', i);
            if (i == std::string::npos) {
                break;
            }
        } else {
            text += screen[i];
        }
    }
    return text;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// korva_sim on the slave side of a fresh pseudo-terminal; the test holds the master side and
// keeps the slave open to read its settings.
class InteractiveSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
        ASSERT_TRUE(before_.c_lflag & ICANON);
        console_ = scratch_.file("interactive_console.txt");
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    void start(const std::vector<std::string>& args) {
        std::vector<std::string> all{KORVA_SIM_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            close(master_);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    void type(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads the screen until its text (title sequences left out) contains `needle`.
    bool wait_for(const std::string& needle) {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (without_escapes(screen_).find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !read_some(100)) {
                return false;
            }
        }
        return true;
    }

    // Waits for the simulator to exit, draining the screen; its exit status, or -1.
    int wait_exit() {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            read_some(50);
        }
        return -1;
    }

    bool raw_now() {
        termios now{};
        tcgetattr(slave_, &now);
        return (now.c_lflag & (ICANON | ECHO)) == 0 && (now.c_oflag & OPOST) == 0;
    }

    bool restored() {
        termios after{};
        tcgetattr(slave_, &after);
        return same_settings(before_, after);
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    termios before_{};
    korva_test::ScratchFolder scratch_{"interactive"};
    std::string console_;
    std::string screen_;

    // False only on a read error other than an interrupted call.
    bool read_some(int timeout_ms) {
        pollfd in{master_, POLLIN, 0};
        if (poll(&in, 1, timeout_ms) > 0) {
            char buffer[4096];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n < 0) {
                return errno == EINTR;
            }
            screen_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
};

TEST_F(InteractiveSession, AnswersKeysAndQuitsWithItsPrefixKey) {
    start({"--interactive", "--console", console_});
    ASSERT_TRUE(wait_for(kStartupText)) << screen_;
    EXPECT_TRUE(raw_now());
    EXPECT_NE(screen_.find("\033]2;korva_sim  LED off  t = "), std::string::npos);

    type("p");
    ASSERT_TRUE(wait_for(kStartupText + kStatus)) << screen_;
    type("\x1dq");
    EXPECT_EQ(wait_exit(), 0) << screen_;
    EXPECT_TRUE(restored());
    EXPECT_EQ(read_file(console_), kStartupText + kStatus);
}

// Paced by the wall clock, the session runs the offline run's board: through pass cost changes
// to --seconds, the same recording, events and pin trace.
TEST_F(InteractiveSession, RunsThroughPassCostChangesAsTheOfflineRunDoes) {
    const std::string in = scratch_.file("in.wav");
    korva_sim::write_wav_codes(in, korva_test::noise_codes(korva_sim::kSampleRateHz, 7));
    const std::vector<std::string> run = {
        "--in",           in,        "--seconds", "0.9", "--pass-cost-at", "0.2=3000000",
        "--pass-cost-at", "0.5=1000"};
    std::vector<std::string> offline = run;
    offline.insert(offline.end(),
                   {"--batch", "--out", scratch_.file("offline.wav"), "--events",
                    scratch_.file("offline_events.txt"), "--trace", scratch_.file("offline.vcd")});
    const korva_test::SimResult batch = korva_test::run_sim(offline, scratch_.path());
    ASSERT_EQ(batch.status, 0) << batch.err;
    std::vector<std::string> interactive = run;
    interactive.insert(interactive.end(),
                       {"--interactive", "--out", scratch_.file("paced.wav"), "--events",
                        scratch_.file("paced_events.txt"), "--trace", scratch_.file("paced.vcd")});
    start(interactive);
    ASSERT_EQ(wait_exit(), 0) << screen_;
    EXPECT_EQ(read_file(scratch_.file("paced_events.txt")),
              read_file(scratch_.file("offline_events.txt")));
    EXPECT_TRUE(read_file(scratch_.file("paced.wav")) == read_file(scratch_.file("offline.wav")));
    EXPECT_TRUE(read_file(scratch_.file("paced.vcd")) == read_file(scratch_.file("offline.vcd")))
        << "the pins' trace differs";
}

// How a stop signal reaches the session: Ctrl-C typed on its terminal, or kill.
struct StopBy {
    const char* name;
    int signal;
    bool typed;
};

void PrintTo(const StopBy& s, std::ostream* os) {
    *os << s.name;
}

class InteractiveStop : public InteractiveSession, public ::testing::WithParamInterface<StopBy> {};

TEST_P(InteractiveStop, IsTheDefaultOnATerminalAndEndsWithItsOutputsWritten) {
    const std::string events = scratch_.file("interactive_events.txt");
    start({"--console", console_, "--events", events});
    ASSERT_TRUE(wait_for(kStartupText)) << screen_;
    EXPECT_TRUE(raw_now());
    if (GetParam().typed) {
        type("\x03");
    } else {
        ASSERT_EQ(kill(pid_, GetParam().signal), 0);
    }
    EXPECT_EQ(wait_exit(), 128 + GetParam().signal) << screen_;
    EXPECT_TRUE(restored());
    EXPECT_EQ(read_file(console_), kStartupText);
    EXPECT_NE(read_file(events).find(" stream start\n"), std::string::npos);
    EXPECT_TRUE(korva_test::no_part_files(scratch_.path())) << scratch_.path();
}

INSTANTIATE_TEST_SUITE_P(Signals, InteractiveStop,
                         ::testing::Values(StopBy{"CtrlC", SIGINT, true},
                                           StopBy{"Sigterm", SIGTERM, false},
                                           StopBy{"Sighup", SIGHUP, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InteractiveSession, WorksDuringALiveRun) {
    REQUIRE_JACKD();
    korva_test::JackServer server(48000, 256);
    ASSERT_TRUE(server.ready());
    start({"--live", "--no-connect", "--console", console_});
    ASSERT_TRUE(wait_for(kStartupText)) << screen_;
    EXPECT_TRUE(raw_now());
    type("3");
    ASSERT_TRUE(wait_for("Operation mode(3) -> Distortion")) << screen_;
    type("\x1ds");  // SW1 steps to the next mode
    ASSERT_TRUE(wait_for("Operation mode(4) -> Wah")) << screen_;
    // The title shows the LED blinking the mode and the simulated time going on.
    ASSERT_TRUE(wait_for("\r\n>")) << screen_;
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while ((screen_.find("LED on ") == std::string::npos ||
            screen_.find("  t = 2.") == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline) {
        read_some(100);
    }
    EXPECT_NE(screen_.find("\033]2;korva_sim  LED on   t = "), std::string::npos) << screen_;
    EXPECT_NE(screen_.find("  t = 2."), std::string::npos) << screen_;
    type("\x1dq");
    EXPECT_EQ(wait_exit(), 0) << screen_;
    EXPECT_TRUE(restored());
    EXPECT_NE(screen_.find("korva_sim: live: "), std::string::npos) << screen_;
    EXPECT_NE(screen_.find(" frames (jack), "), std::string::npos) << screen_;
    EXPECT_EQ(read_file(console_).rfind(kStartupText, 0), 0u);
}

}  // namespace
