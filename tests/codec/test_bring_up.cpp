// Board bring-up: the clearing of rings and stream buffers whatever they held, the control
// line low for the whole clearing and the LED pin driven low, whatever the output registers
// held, the busy delay before the timer starts, and the stream positions after the stream
// has started.
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board_sim/board.h"
#include "codec_harness.h"

namespace {

constexpr std::uint32_t kGarbage = 0xFFC01234u;  // a NaN pattern, as RAM might hold

void fill_with_garbage() {
    for (int p = 0; p < PCM_RING_LENGTH; p++) {
        g_pcm0[p].ch0 = std::bit_cast<float>(kGarbage);
        g_pcm1[p].ch0 = std::bit_cast<float>(kGarbage + 1);
    }
    for (int h = 0; h < 2; h++) {
        for (int w = 0; w < KORVA_HALF_WORDS; w++) {
            g_stream_tx_buf[h][w] = static_cast<std::int32_t>(kGarbage + w);
            g_stream_rx_buf[h][w] = static_cast<std::int32_t>(kGarbage - w);
        }
    }
}

class BringUp : public testing::Test {
  protected:
    void SetUp() override {
        codec_test::reset_stream();
        codec_test::reset_ports_to_ones();
        // The timer closed again, so that each test's bring-up opens it.
        board_sim::models::agt_reset();
        g_agt0_ctrl = agt_instance_ctrl_t{};
        fill_with_garbage();
    }
    void TearDown() override { board_sim::set_event_sink(nullptr); }
};

// How much of the data is cleared: "none", "all", or "part".
std::string cleared() {
    int zero = 0;
    int total = 0;
    auto count = [&](std::uint32_t word) {
        zero += word == 0 ? 1 : 0;
        total++;
    };
    for (int p = 0; p < PCM_RING_LENGTH; p++) {
        count(std::bit_cast<std::uint32_t>(g_pcm0[p].ch0));
        count(std::bit_cast<std::uint32_t>(g_pcm1[p].ch0));
    }
    for (int h = 0; h < 2; h++) {
        for (int w = 0; w < KORVA_HALF_WORDS; w++) {
            count(static_cast<std::uint32_t>(g_stream_tx_buf[h][w]));
            count(static_cast<std::uint32_t>(g_stream_rx_buf[h][w]));
        }
    }
    return zero == 0 ? "none" : (zero == total ? "all" : "part");
}

// The control line's levels as the board saw them, each with how much of the data was
// cleared at that moment: the line must go low before the clearing starts and high only
// after it has ended, driven low from the first moment it is an output.
TEST_F(BringUp, ControlLineIsLowForTheWholeClearing) {
    std::vector<std::string> seen;
    board_sim::set_event_sink([&](board_sim::ns_t, std::string_view name, std::string_view value) {
        if (name == "ctrl") {
            seen.push_back(std::string(value) + " " + cleared());
        }
    });
    korva_init();
    EXPECT_EQ(seen, (std::vector<std::string>{"0 none", "1 all"}));
}

TEST_F(BringUp, ClearsRingsAndBuffersAndLeavesTheControlLineHighAndTheLedOff) {
    korva_init();
    for (int p = 0; p < PCM_RING_LENGTH; p++) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(g_pcm0[p].ch0), 0u) << "input ring at " << p;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(g_pcm1[p].ch0), 0u) << "output ring at " << p;
    }
    for (int h = 0; h < 2; h++) {
        for (int w = 0; w < KORVA_HALF_WORDS; w++) {
            EXPECT_EQ(g_stream_tx_buf[h][w], 0) << "tx half " << h << " word " << w;
            EXPECT_EQ(g_stream_rx_buf[h][w], 0) << "rx half " << h << " word " << w;
        }
    }
    const std::uint16_t ctrl = 1u << 1;
    const std::uint16_t led = 1u << 6;
    EXPECT_EQ(R_PORT11->PDR & ctrl, ctrl);
    EXPECT_EQ(R_PORT11->PODR & ctrl, ctrl);
    EXPECT_EQ(R_PORT1->PDR & led, led);
    EXPECT_EQ(R_PORT1->PODR & led, 0);
    EXPECT_FALSE(board_sim::led_on());
    EXPECT_FALSE(g_i2s_streaming_ready);
}

// The busy delay between the control line going high and the timer's start touches no part
// of the board, so it takes no simulated time; it is counted here in executed instructions
// instead. A child process runs the bring-up, stopping itself when the line goes high and
// when the timer is opened; in between it is single-stepped, and the instruction executed
// most often in that stretch (one of the delay loop's) must have run 10000 times or more.
TEST_F(BringUp, BusyDelayRunsTenThousandIterationsBeforeTheTimer) {
#if defined(__x86_64__)
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(3);
        }
        raise(SIGSTOP);
        board_sim::set_event_sink(
            [](board_sim::ns_t, std::string_view name, std::string_view value) {
                if (name == "ctrl" && value == "1") {
                    raise(SIGUSR1);
                } else if (name == "timer") {
                    raise(SIGUSR2);
                }
            });
        korva_init();
        _exit(0);
    }
    // A child left stopped by a failed check is killed on the way out.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{child};
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        reaper.pid = 0;
        GTEST_SKIP() << "this system does not allow tracing a child process";
    }
    ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP);
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGUSR1) << "the line never went high";
    std::map<unsigned long long, long> executed;
    ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr);  // the signal is not delivered
    for (;;) {
        waitpid(child, &status, 0);
        if (!WIFSTOPPED(status) || WSTOPSIG(status) == SIGUSR2) {
            break;
        }
        user_regs_struct regs{};
        ptrace(PTRACE_GETREGS, child, nullptr, &regs);
        executed[regs.rip]++;
        ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr);
    }
    ASSERT_TRUE(WIFSTOPPED(status)) << "the timer was never opened";
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    waitpid(child, &status, 0);
    reaper.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    long most = 0;
    for (const auto& [address, count] : executed) {
        most = count > most ? count : most;
    }
    EXPECT_GE(most, 10000) << "busy-delay iterations between the line going high and the timer";
#else
    GTEST_SKIP() << "instructions are counted on x86-64 hosts only";
#endif
}

TEST_F(BringUp, StartedStreamHandedOverHalfZeroAndConvertedTheClearedOtherHalf) {
    g_input_index = 0;
    g_output_index = korva_output_index(-256);
    korva_init();
    for (int k = 0; k < 32; k++) {
        g_pcm1[57088 + k].ch0 = 0.5f;
    }
    ASSERT_EQ(korva_start(), 0);
    EXPECT_TRUE(g_i2s_streaming_ready);
    EXPECT_EQ(g_buffer_index, 1u);  // the first hand-over took half 0
    EXPECT_EQ(g_input_index, 32);
    EXPECT_EQ(g_output_index, 57120);
    for (int p = 0; p < 32; p++) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(g_pcm0[p].ch0), 0u) << "input ring at " << p;
    }
    // Half 0 went to the driver as cleared; the conversion filled the other half.
    for (int k = 0; k < 32; k++) {
        EXPECT_EQ(g_stream_tx_buf[0][2 * k], 0) << "frame " << k;
        EXPECT_EQ(g_stream_tx_buf[1][2 * k], 0x400000) << "frame " << k;
    }
}

}  // namespace
