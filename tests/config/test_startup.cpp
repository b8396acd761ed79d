// Start-up from reset through the whole firmware: the order of the start-up stages in the
// events log, the order of the firmware's own start-up against the first console byte, and
// the line and timer settings the board derived from the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_sim/board.h"

#include "run_sim.h"

namespace {

class Startup : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { out = korva_test::run_sim_logged({"--seconds", "0.2"}); }

    // Position of the first event with this name and value in the log, or -1.
    static long position(const std::string& name, const std::string& value) {
        auto it = std::find_if(
            out.events.begin(), out.events.end(),
            [&](const korva_test::Event& e) { return e.name == name && e.value == value; });
        return it == out.events.end() ? -1 : it - out.events.begin();
    }

    static inline korva_test::SimResult out;
};

TEST_F(Startup, StagesInOrder) {
    std::vector<std::string> boot;
    for (const korva_test::Event& e : out.named("boot")) {
        boot.push_back(e.value);
    }
    EXPECT_EQ(boot,
              (std::vector<std::string>{"reset", "warm-start 0", "clocks 200000000", "warm-start 1",
                                        "data", "warm-start 2", "event-links 9", "main"}));
    // The pin table is applied by the hook at the third warm start, before the links.
    const long ioport = position("ioport", "12 pins");
    ASSERT_GE(ioport, 0);
    EXPECT_EQ(ioport, position("boot", "warm-start 2") + 1);
    EXPECT_LT(ioport, position("boot", "event-links 9"));
    // Everything the firmware opens comes after main.
    for (const char* name : {"uart", "timer", "ssi"}) {
        auto it = std::find_if(out.events.begin(), out.events.end(),
                               [&](const korva_test::Event& e) { return e.name == name; });
        ASSERT_NE(it, out.events.end()) << name;
        EXPECT_GT(it - out.events.begin(), position("boot", "main")) << name;
    }
    // The option-setting word starts no watchdog.
    EXPECT_TRUE(out.named("watchdog").empty());
}

// The console line and the timer period follow from the records and the clock tree.
TEST_F(Startup, LineAndTimerFromTheRecords) {
    EXPECT_GE(position("uart", "115741 bit/s"), 0);
    EXPECT_GE(position("timer", "49987792 ns"), 0);
    EXPECT_NE(out.console.find("\r\nCOMMAND USAGE:\r\n"), std::string::npos);
}

// The firmware's start-up on a board in this process, where the board's events and the
// console bytes arrive in one sequence: the console opens, the start-up text starts on the
// line, and only then the audio board's bring-up runs (control line low, high, the timer,
// the LED pin) and the stream opens and starts.
TEST(StartupOrder, TextBeforeBringUpAndStream) {
    std::vector<std::string> seen;
    bool first_byte = true;
    board_sim::set_event_sink([&](board_sim::ns_t, std::string_view name, std::string_view value) {
        if (name != "boot" && name != "ioport") {
            seen.push_back(std::string(name) + (name == "ctrl" || name == "led"
                                                    ? " " + std::string(value)
                                                    : std::string()));
        }
    });
    board_sim::set_console_sink([&](std::uint8_t) {
        if (first_byte) {
            seen.push_back("console");
            first_byte = false;
        }
    });
    board_sim::power_on();
    board_sim::run_until(1'000'000);
    EXPECT_EQ(seen, (std::vector<std::string>{"uart", "console", "ctrl 0", "ctrl 1", "timer",
                                              "led 0", "ssi", "stream"}));
}

}  // namespace
