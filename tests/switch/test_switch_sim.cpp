// SW1 and the mode LED through the whole firmware: presses scripted on the simulator, modes
// read back from the console's mode messages and the LED from the events log.
#include <gtest/gtest.h>

#include <regex>

#include "run_sim.h"

namespace {

// One timer period: 1638 cycles of the 32768 Hz LOCO, in ns.
constexpr double kTickNs = 1638.0 * 1e9 / 32768.0;

// Where the timer's ticks fall: tick k (k >= 1) about k periods after the timer was opened.
// Presses are placed half a tick away from any tick, so start-up jitter of microseconds
// does not matter.
class SwitchSim : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        korva_test::SimResult quiet = korva_test::run_sim_logged({"--seconds", "0.01"});
        for (const korva_test::Event& e : quiet.events) {
            if (e.name == "timer") {
                timer_open_ns = e.t_ns;
            }
        }
        ASSERT_GT(timer_open_ns, 0);
    }

    static std::int64_t tick(double k) {
        return timer_open_ns + static_cast<std::int64_t>(k * kTickNs);
    }

    // SW1 held from tick `from` to tick `to` (fractional tick numbers).
    static std::string press(double from, double to) {
        return korva_test::seconds(tick(from)) + ":" + korva_test::seconds(tick(to) - tick(from));
    }

    // The modes the console announced, in order.
    static std::vector<int> modes(const std::string& console) {
        std::vector<int> out;
        std::regex re("Operation mode\\((\\d)\\)");
        for (auto it = std::sregex_iterator(console.begin(), console.end(), re);
             it != std::sregex_iterator(); ++it) {
            out.push_back(std::stoi((*it)[1]));
        }
        return out;
    }

    static inline std::int64_t timer_open_ns = 0;
};

TEST_F(SwitchSim, OnePressFromModeNineStepsToThru) {
    korva_test::SimResult out = korva_test::run_sim_logged(
        {"--seconds", "1.5", "--type", "0.2=9", "--press", press(19.5, 20.5)});
    EXPECT_EQ(modes(out.console), (std::vector<int>{9, 0}));
    const std::string thru = "\r\nOperation mode(0) -> Thru\r\n";
    std::size_t nine = out.console.find("Operation mode(9) -> Radio_voice");
    ASSERT_NE(nine, std::string::npos);
    EXPECT_NE(out.console.find(thru, nine), std::string::npos);
}

// A held button steps at the first tick of the hold and every fourth tick after it. The
// button is released half a tick after the last tick it was held over; having been seen
// down after that tick, it still counts for the next one.
TEST_F(SwitchSim, HoldingStepsEveryFourthTick) {
    struct Case {
        double released;  // in ticks after the first tick of the hold
        std::vector<int> modes;
    };
    const Case cases[] = {
        {0.5, {1}},       {2.5, {1}},        {3.5, {1, 2}},        {6.5, {1, 2}},
        {7.5, {1, 2, 3}}, {10.5, {1, 2, 3}}, {11.5, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        korva_test::SimResult out = korva_test::run_sim_logged(
            {"--seconds", "2.5", "--press", press(19.5, 20 + c.released)});
        EXPECT_EQ(modes(out.console), c.modes) << "released " << c.released << " ticks on";
    }
}

// Overlapping presses hold SW1 down from the first press to the last release: here as long
// as one hold released 7.5 ticks on, which steps three times.
TEST_F(SwitchSim, OverlappingPressesHoldUntilTheLastRelease) {
    korva_test::SimResult out = korva_test::run_sim_logged(
        {"--seconds", "2.5", "--press", press(19.5, 23.5), "--press", press(21.5, 27.5)});
    EXPECT_EQ(modes(out.console), (std::vector<int>{1, 2, 3}));
}

// After a step the next three ticks discard presses; a press made wholly in the tick before
// the k-th tick after the step is acted on only from k = 4.
TEST_F(SwitchSim, SecondPressWithinLockOutIsIgnored) {
    struct Case {
        int tick_after_step;
        std::vector<int> modes;
    };
    const Case cases[] = {{1, {1}}, {2, {1}}, {3, {1}}, {4, {1, 2}}};
    for (const Case& c : cases) {
        const double before = 20.0 + c.tick_after_step;
        korva_test::SimResult out =
            korva_test::run_sim_logged({"--seconds", "2", "--press", press(19.6, 19.9), "--press",
                                        press(before - 0.6, before - 0.3)});
        EXPECT_EQ(modes(out.console), c.modes)
            << "second press before tick " << c.tick_after_step << " after the step";
    }
}

// With passes of 10 ms the poll looks rarely: a press of 1 us between two looks is never
// seen and has no effect; one of 15 ms is seen and acted on at the next tick, although it
// was released well before that tick.
TEST_F(SwitchSim, PressIsActedOnOnlyIfThePollSawIt) {
    struct Case {
        const char* hold;
        std::vector<int> modes;
    };
    const Case cases[] = {{"0.000001", {}}, {"0.015", {1}}};
    for (const Case& c : cases) {
        const std::string at = korva_test::seconds(tick(19.1));
        korva_test::SimResult out = korva_test::run_sim_logged(
            {"--seconds", "1.5", "--pass-cost", "10000000", "--press", at + ":" + c.hold});
        EXPECT_EQ(modes(out.console), c.modes) << "hold " << c.hold << " s";
        std::vector<korva_test::Event> sw1 = out.named("sw1");
        ASSERT_EQ(sw1.size(), 2u);
        EXPECT_LT(sw1[1].t_ns, tick(19.5)) << "released before the tick";
    }
}

// Mode 3 (pattern 0x15): high in ticks 0, 2 and 4 of every 32-tick cycle, low otherwise.
TEST_F(SwitchSim, ModeThreeFlashesThreeTimesPerCycle) {
    korva_test::SimResult out = korva_test::run_sim_logged({"--seconds", "6", "--type", "0.2=3"});
    std::vector<korva_test::Event> led = out.named("led");
    // Find a cycle start: a rise after a long dark stretch.
    std::size_t start = 0;
    for (std::size_t i = 1; i < led.size(); i++) {
        if (led[i].value == "1" && led[i].t_ns - led[i - 1].t_ns > 20 * kTickNs) {
            start = i;
            break;
        }
    }
    ASSERT_GT(start, 0u);
    const int offsets[] = {0, 1, 2, 3, 4, 5};
    const std::int64_t t0 = led[start].t_ns;
    for (int cycle = 0; cycle < 2; cycle++) {
        for (int j = 0; j < 6; j++) {
            std::size_t i = start + static_cast<std::size_t>(cycle * 6 + j);
            ASSERT_LT(i, led.size());
            EXPECT_EQ(led[i].value, j % 2 == 0 ? "1" : "0") << "event " << i;
            const double expected = static_cast<double>(t0) + (32 * cycle + offsets[j]) * kTickNs;
            EXPECT_NEAR(static_cast<double>(led[i].t_ns), expected, 1000.0) << "event " << i;
        }
    }
    // 32 ticks make a cycle of 1.60 s.
    EXPECT_NEAR(static_cast<double>(led[start + 6].t_ns - t0) / 1e9, 1.60, 0.005);
}

// Every mode n flashes n times in each cycle of 32 ticks. The new pattern takes effect at
// whatever point of the cycle the walk has reached, so the count is taken over one whole
// cycle that starts more than a cycle after the mode key.
TEST_F(SwitchSim, EveryModeFlashesItsNumberPerCycle) {
    for (int mode = 0; mode < 10; mode++) {
        const korva_test::SimResult out =
            korva_test::run_sim_logged({"--seconds", "4", "--type", "0.2=" + std::to_string(mode)});
        const double from = tick(40.5);
        const double to = from + 32 * kTickNs;
        int flashes = 0;
        for (const korva_test::Event& e : out.named("led")) {
            if (e.value == "1" && e.t_ns >= from && e.t_ns < to) {
                flashes++;
            }
        }
        EXPECT_EQ(flashes, mode) << "mode " << mode;
    }
}

// Mode 0 (pattern 0) leaves the LED low, also when it follows a flashing mode.
TEST_F(SwitchSim, ThruKeepsTheLedLow) {
    korva_test::SimResult alone = korva_test::run_sim_logged({"--seconds", "4"});
    std::vector<korva_test::Event> led = alone.named("led");
    ASSERT_EQ(led.size(), 1u);
    EXPECT_EQ(led[0].value, "0");

    korva_test::SimResult after =
        korva_test::run_sim_logged({"--seconds", "5", "--type", "0.2=3", "--type", "2=0"});
    led = after.named("led");
    ASSERT_FALSE(led.empty());
    EXPECT_EQ(led.back().value, "0");
    EXPECT_LT(led.back().t_ns, 2'000'000'000 + static_cast<std::int64_t>(2 * kTickNs));
}

}  // namespace
