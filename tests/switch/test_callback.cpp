// The timer callback called directly, with the shared switch and LED state set by hand. Its
// port accesses go to the board model's registers (no power-up, no firmware context).
#include <gtest/gtest.h>

#include "board_sim/board_test_hooks.h"
#include "callback.h"
#include "korva.h"

namespace {

constexpr uint16_t kLedBit = 1u << 6;

class Callback : public ::testing::Test {
  protected:
    void SetUp() override {
        board_sim::test::reset_for_test();
        // As the board bring-up leaves it: the LED an output, low; other bits set so that a
        // write beyond bit 6 shows.
        R_PORT1->PODR = 0x8081;
        R_PORT1->PDR = static_cast<uint16_t>(kLedBit | 0x0001);
        g_sw_state = 0;
        g_sw_push = false;
        g_sw_cancel = 0;
        g_led_pattern = 0;
        g_led_pattern_index = 0;
    }

    static void tick(timer_event_t event = TIMER_EVENT_CYCLE_END) {
        timer_callback_args_t args{};
        args.event = event;
        agt0_callback(&args);
    }

    static bool led() { return (R_PORT1->PODR & kLedBit) != 0; }
};

// What one tick does with the mode, the press flag and the lock-out.
TEST_F(Callback, SwitchStep) {
    struct Case {
        const char* what;
        bool push;
        int cancel;
        uint32_t state;
        uint32_t state_after;
        int cancel_after;
    };
    const Case cases[] = {
        {"press never seen by the poll", false, 0, 4, 4, 0},
        {"press seen once, button released since", true, 0, 4, 5, 3},
        {"mode 9 wraps to 0", true, 0, 9, 0, 3},
        {"first tick of lock-out discards the press", true, 3, 4, 4, 2},
        {"last tick of lock-out discards the press", true, 1, 4, 4, 0},
        {"lock-out counts down without a press", false, 2, 4, 4, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        g_sw_push = c.push;
        g_sw_cancel = c.cancel;
        g_sw_state = c.state;
        tick();
        EXPECT_EQ(g_sw_state, c.state_after) << c.what;
        EXPECT_EQ(g_sw_cancel, c.cancel_after) << c.what;
        EXPECT_FALSE(g_sw_push) << c.what;
    }
}

// With a press noted before every tick, the mode steps at ticks 0, 4, 8, ...
TEST_F(Callback, HeldButtonRepeatsEveryFourTicks) {
    std::vector<uint32_t> states;
    for (int k = 0; k < 13; k++) {
        g_sw_push = true;
        tick();
        states.push_back(uint32_t{g_sw_state});
    }
    EXPECT_EQ(states, (std::vector<uint32_t>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4}));
}

// Pattern 0x15 from reset: the first tick drives the LED low and starts the walk at bit 0;
// then tick j shows bit (j - 1) mod 32. Only bit 6 of the output register changes.
TEST_F(Callback, LedWalksThePattern) {
    struct Case {
        uint32_t pattern;
        std::vector<int> high_ticks;  // of the first 70
    };
    const Case cases[] = {
        {0x15, {1, 3, 5, 33, 35, 37, 65, 67, 69}},
        {0x0, {}},
        {0x80000001u, {1, 32, 33, 64, 65}},
    };
    for (const Case& c : cases) {
        SetUp();
        g_led_pattern = c.pattern;
        std::vector<int> high;
        for (int j = 0; j < 70; j++) {
            tick();
            if (led()) {
                high.push_back(j);
            }
            ASSERT_EQ(R_PORT1->PODR & ~kLedBit, 0x8081) << "tick " << j;
        }
        EXPECT_EQ(high, c.high_ticks) << std::hex << c.pattern;
    }
}

// Any other timer event leaves everything as it was, the LED included.
TEST_F(Callback, OtherTimerEventsChangeNothing) {
    const timer_event_t events[] = {TIMER_EVENT_CAPTURE_A, TIMER_EVENT_CAPTURE_B,
                                    TIMER_EVENT_COMPARE_A, TIMER_EVENT_COMPARE_B};
    for (timer_event_t event : events) {
        SetUp();
        g_led_pattern = 0xFFFFFFFFu;
        g_led_pattern_index = 1;
        g_sw_push = true;
        g_sw_state = 2;
        tick(event);
        EXPECT_FALSE(led()) << event;
        EXPECT_EQ(g_led_pattern_index, 1u) << event;
        EXPECT_TRUE(g_sw_push) << event;
        EXPECT_EQ(g_sw_state, 2u) << event;
        EXPECT_EQ(g_sw_cancel, 0) << event;
    }
}

}  // namespace
