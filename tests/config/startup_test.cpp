// Start-up from reset through the whole firmware: the order of the start-up stages in the
// events log, and the line and timer settings the board derived from the records.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_run.h"

namespace {

class Startup : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { out = sim_run::run({"--seconds", "0.2"}); }

    // Position of the first event with this name and value in the log, or -1.
    static long position(const std::string& name, const std::string& value) {
        auto it = std::find_if(out.events.begin(), out.events.end(), [&](const sim_run::Event& e) {
            return e.name == name && e.value == value;
        });
        return it == out.events.end() ? -1 : it - out.events.begin();
    }

    static inline sim_run::Output out;
};

TEST_F(Startup, StagesInOrder) {
    std::vector<std::string> boot;
    for (const sim_run::Event& e : out.named("boot")) {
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
                               [&](const sim_run::Event& e) { return e.name == name; });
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

}  // namespace
