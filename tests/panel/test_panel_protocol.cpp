// The messages between the front panel page and the simulator: which texts from the page are
// commands (with the page's time of the event, or without), that the state the page reads back
// is well-formed JSON text, how the pages' commands wait for the board (each page's keys
// bounded, taken in turn; SW1 apart), and where a page's clock puts them on the board's time
// line (a slow page delays its events alike, never stretches a press or reorders them).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "korva_sim/panel/page_clock.h"
#include "korva_sim/panel/panel_inbox.h"
#include "korva_sim/panel/panel_protocol.h"

namespace ks = korva_sim;

namespace {

constexpr ks::ns_t kMs = 1'000'000;

struct CommandCase {
    const char* name;
    std::string text;
    bool valid;
    ks::PanelCommand::Kind kind;
    int byte;
    bool down;
    std::optional<ks::ns_t> page_time = std::nullopt;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(PanelCommand, ParsesOnlyWellFormedCommands) {
    const CommandCase& c = GetParam();
    auto command = ks::parse_panel_command(c.text);
    ASSERT_EQ(command.has_value(), c.valid);
    if (command) {
        EXPECT_EQ(command->kind, c.kind);
        if (c.kind == ks::PanelCommand::Kind::key) {
            EXPECT_EQ(command->byte, c.byte);
        } else {
            EXPECT_EQ(command->down, c.down);
        }
        EXPECT_EQ(command->page_time, c.page_time);
    }
}

using K = ks::PanelCommand::Kind;
INSTANTIATE_TEST_SUITE_P(
    Table, PanelCommand,
    ::testing::Values(
        CommandCase{"key_digit", "key 31", true, K::key, 0x31, false},
        CommandCase{"key_upper_hex", "key FF", true, K::key, 0xFF, false},
        CommandCase{"key_lower_hex", "key 1d", true, K::key, 0x1D, false},
        CommandCase{"key_nul", "key 00", true, K::key, 0, false},
        CommandCase{"sw1_down", "sw1 down", true, K::sw1, 0, true},
        CommandCase{"sw1_up", "sw1 up", true, K::sw1, 0, false},
        CommandCase{"key_one_digit", "key 1", false, K::key, 0, false},
        CommandCase{"key_three_digits", "key 123", false, K::key, 0, false},
        CommandCase{"key_not_hex", "key zz", false, K::key, 0, false},
        CommandCase{"key_sign", "key -1", false, K::key, 0, false},
        CommandCase{"key_no_space", "key_31", false, K::key, 0, false},
        CommandCase{"sw1_other", "sw1 sideways", false, K::sw1, 0, false},
        CommandCase{"sw1_trailing_nul", std::string("sw1 up\0", 7), false, K::sw1, 0, false},
        CommandCase{"sw1_trailing_space", "sw1 down ", false, K::sw1, 0, false},
        CommandCase{"empty", "", false, K::key, 0, false},
        CommandCase{"upper_case", "KEY 31", false, K::key, 0, false},
        // With the page's time of the event, in ms with up to three decimals.
        CommandCase{"key_at_ms", "key 34 1520", true, K::key, 0x34, false, 1520 * kMs},
        CommandCase{"key_at_fraction", "key 34 1520.125", true, K::key, 0x34, false,
                    1520 * kMs + 125'000},
        CommandCase{"key_at_tenth", "key 0d 7.5", true, K::key, 0x0D, false, 7 * kMs + 500'000},
        CommandCase{"sw1_down_at", "sw1 down 0.001", true, K::sw1, 0, true, 1'000},
        CommandCase{"sw1_up_at_largest", "sw1 up 999999999999.999", true, K::sw1, 0, false,
                    999'999'999'999 * kMs + 999'000},
        CommandCase{"time_13_digits", "sw1 up 1000000000000", false, K::sw1, 0, false},
        CommandCase{"time_four_decimals", "key 31 1.0001", false, K::key, 0, false},
        CommandCase{"time_point_alone", "key 31 1.", false, K::key, 0, false},
        CommandCase{"time_no_whole", "key 31 .5", false, K::key, 0, false},
        CommandCase{"time_negative", "key 31 -5", false, K::key, 0, false},
        CommandCase{"time_plus", "sw1 down +5", false, K::sw1, 0, false},
        CommandCase{"time_exponent", "key 31 1e3", false, K::key, 0, false},
        CommandCase{"time_two_points", "key 31 1.2.3", false, K::key, 0, false},
        CommandCase{"time_two_spaces", "key 31  5", false, K::key, 0, false},
        CommandCase{"time_trailing_space", "sw1 up 5 ", false, K::sw1, 0, false},
        CommandCase{"time_two", "sw1 up 5 6", false, K::sw1, 0, false},
        CommandCase{"time_after_bad_word", "sw1 sideways 5", false, K::sw1, 0, false},
        CommandCase{"time_hex", "key 31 0x10", false, K::key, 0, false},
        // A tick of the page's timer: always with its time.
        CommandCase{"tick", "tick 250.5", true, K::tick, 0, false, 250 * kMs + 500'000},
        CommandCase{"tick_without_time", "tick", false, K::tick, 0, false},
        CommandCase{"tick_bad_time", "tick 1,5", false, K::tick, 0, false},
        CommandCase{"tick_with_byte", "tick 31 5", false, K::tick, 0, false}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(PanelMessages, ConsoleBytesAreQuotedAsJsonCharacters) {
    EXPECT_EQ(ks::json_quote(std::string("a\"b\\c\r\n\x1d\x7f\xff", 10)),
              "\"a\\\"b\\\\c\\u000d\\u000a\\u001d\\u007f\\u00ff\"");
}

TEST(PanelMessages, StateNamesTheModeAndListsTheLedChanges) {
    ks::PanelState state;
    state.t = 1'500'000'000;
    state.led = true;
    state.mode = 8;
    state.name = "Flanger";
    state.params = {1, 2048, 4095};
    state.full_scale = 12;
    state.console = ">";
    state.leds = {{1'400'000'001, true}, {1'450'000'000, false}};
    EXPECT_EQ(ks::panel_state_message(state),
              "{\"t\":1.500000000,\"led\":1,\"sw1\":0,\"mode\":8,\"name\":\"Flanger\","
              "\"params\":[1,2048,4095],\"full_scale\":12,\"console\":\">\","
              "\"leds\":[[1.400000001,1],[1.450000000,0]]}");
}

TEST(PanelMessages, HistoryTellsWhetherASiteIsServed) {
    EXPECT_EQ(ks::panel_history_message("a\r\n", true),
              "{\"history\":\"a\\u000d\\u000a\",\"site\":true}");
    EXPECT_EQ(ks::panel_history_message("", false), "{\"history\":\"\",\"site\":false}");
}

TEST(PanelMessages, ModesListEveryNameInOrder) {
    const std::vector<std::string_view> names = {"Thru", "Say \"hi\"", "Radio_voice"};
    EXPECT_EQ(ks::panel_modes_message(names),
              "{\"modes\":[\"Thru\",\"Say \\\"hi\\\"\",\"Radio_voice\"]}");
    EXPECT_EQ(ks::panel_modes_message({}), "{\"modes\":[]}");
}

TEST(PanelMessages, AudioIsACountThenInputThenOutput) {
    const std::int16_t in[] = {1, -2};
    const std::int16_t out[] = {0x1234, -32768};
    EXPECT_EQ(ks::panel_audio_message(in, out),
              std::string("\x02\x00\x00\x00\x01\x00\xfe\xff\x34\x12\x00\x80", 12));
}

ks::PanelCommand key(char c) {
    return {ks::PanelCommand::Kind::key, static_cast<std::uint8_t>(c), false, std::nullopt};
}

ks::PanelCommand sw1(bool down) {
    return {ks::PanelCommand::Kind::sw1, 0, down, std::nullopt};
}

// The board's time and the steady clock both at 0: commands without a page time go where
// they arrived, at wall time 0 unless given.
constexpr ks::PanelClock kClock{};

std::string keys_taken(ks::PanelInbox& inbox) {
    std::string taken;
    while (auto placed = inbox.next_key(kClock)) {
        taken += static_cast<char>(placed->byte);
    }
    return taken;
}

std::vector<bool> sw1_taken(ks::PanelInbox& inbox) {
    std::vector<bool> taken;
    for (const ks::PlacedSw1& change : inbox.take_sw1(kClock)) {
        taken.push_back(change.down);
    }
    return taken;
}

// A page's keys beyond its backlog are refused; another page's are not, and are taken in
// turn with the first page's, not after them.
TEST(PanelInbox, EachPageKeysBoundedAndTakenInTurn) {
    ks::PanelInbox inbox(4);
    const auto a = inbox.open();
    const auto b = inbox.open();
    const auto c = inbox.open();
    std::vector<bool> accepted;
    for (char ch : std::string("aaaaaa")) {
        accepted.push_back(inbox.push(a, key(ch)));
    }
    EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, true, false, false}));
    EXPECT_TRUE(inbox.push(b, key('b')));
    EXPECT_TRUE(inbox.push(b, key('B')));
    EXPECT_TRUE(inbox.push(c, key('c')));
    EXPECT_EQ(keys_taken(inbox), "abcaBaa");
    // The turn goes on from where it stopped: the page after the one that gave the last key.
    inbox.push(b, key('1'));
    inbox.push(a, key('2'));
    inbox.push(c, key('3'));
    EXPECT_EQ(keys_taken(inbox), "132");
}

// SW1 is never held up by keys nor refused: a page full of keys still gets its press and
// release through, one change per take, and a page that closes holding SW1 lets go of it.
TEST(PanelInbox, Sw1ChangesPassKeysAndAreNeverLost) {
    ks::PanelInbox inbox(2);
    const auto a = inbox.open();
    const auto b = inbox.open();
    inbox.push(a, key('x'));
    inbox.push(a, key('x'));
    EXPECT_FALSE(inbox.push(a, key('x')));
    EXPECT_TRUE(inbox.push(a, sw1(true)));
    EXPECT_TRUE(inbox.push(a, sw1(true)));  // already held: no change
    EXPECT_TRUE(inbox.push(a, sw1(false)));
    EXPECT_TRUE(inbox.push(b, sw1(true)));
    EXPECT_EQ(sw1_taken(inbox), (std::vector<bool>{true, true}));
    EXPECT_EQ(sw1_taken(inbox), (std::vector<bool>{false}));
    EXPECT_EQ(sw1_taken(inbox), (std::vector<bool>{}));
    inbox.close(b);
    EXPECT_EQ(sw1_taken(inbox), (std::vector<bool>{false}));
    inbox.close(a);
    EXPECT_EQ(keys_taken(inbox), "") << "the keys of a closed page are dropped";
    EXPECT_EQ(sw1_taken(inbox), (std::vector<bool>{}));
}

// More changes than the board has taken: the latest word of the page holds, and what waits
// stays bounded.
TEST(PanelInbox, Sw1ChangesFasterThanTakenEndInThePagesLastWord) {
    for (int changes = 1; changes <= 21; changes++) {
        SCOPED_TRACE(changes);
        ks::PanelInbox inbox(2);
        const auto a = inbox.open();
        for (int i = 0; i < changes; i++) {
            inbox.push(a, sw1(i % 2 == 0));
        }
        int holds = 0;
        int takes = 0;
        for (std::vector<bool> taken; !(taken = sw1_taken(inbox)).empty(); takes++) {
            ASSERT_EQ(taken.size(), 1u);
            holds += taken[0] ? 1 : -1;
            ASSERT_TRUE(holds == 0 || holds == 1) << "changes out of order";
        }
        EXPECT_EQ(holds, changes % 2) << "the last change is not the one that holds";
        EXPECT_LE(takes, 4);
    }
}

// Where a page's events go on the board's time line: the cases of page_clock_cases.txt (which
// the in-page board's test reads too), each a sequence of events (what, the page's time or
// none, the arrival, where it must go), all in ms.
struct ClockEvent {
    enum What { key, down, up, tick } what;
    std::optional<double> page;
    double arrival;
    double expected;
};

struct ClockCase {
    std::string name;
    std::vector<ClockEvent> events;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ClockCase> clock_cases() {
    std::ifstream file(KORVA_PAGE_CLOCK_CASES);
    std::vector<ClockCase> cases;
    const std::map<std::string, ClockEvent::What> whats = {{"key", ClockEvent::key},
                                                           {"down", ClockEvent::down},
                                                           {"up", ClockEvent::up},
                                                           {"tick", ClockEvent::tick}};
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t colon = line.find(':');
        ClockCase c{line.substr(0, colon), {}};
        std::istringstream events(line.substr(colon + 1));
        for (std::string event; std::getline(events, event, ';');) {
            std::istringstream fields(event);
            std::string what, page;
            ClockEvent e{};
            fields >> what >> page >> e.arrival;
            e.what = whats.at(what);
            if (page != "-") {
                e.page = std::stod(page);
            }
            if (e.what != ClockEvent::tick) {
                fields >> e.expected;
            }
            c.events.push_back(e);
        }
        cases.push_back(c);
    }
    return cases;
}

class PageClockPlaces : public ::testing::TestWithParam<ClockCase> {};

TEST_P(PageClockPlaces, KeepsThePagesSpacingAndOrderWithinBounds) {
    ks::PageClock clock;
    const auto ns = [](double ms) { return static_cast<ks::ns_t>(ms * 1e6); };
    int i = 0;
    for (const ClockEvent& e : GetParam().events) {
        SCOPED_TRACE(i++);
        const std::optional<ks::ns_t> page =
            e.page ? std::optional<ks::ns_t>(ns(*e.page)) : std::nullopt;
        if (e.what == ClockEvent::tick) {
            clock.tick(*page, ns(e.arrival));
            continue;
        }
        const ks::ns_t at = e.what == ClockEvent::key
                                ? clock.key(page, ns(e.arrival))
                                : clock.sw1(e.what == ClockEvent::down, page, ns(e.arrival));
        EXPECT_EQ(at, ns(e.expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PageClockPlaces, ::testing::ValuesIn(clock_cases()),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                             return info.param.name;
                         });

TEST(PageClockCases, AreThere) {
    EXPECT_GE(clock_cases().size(), 10u) << "page_clock_cases.txt not read";
}

// The inbox places each page's commands by the page's own clock, from the time they arrived
// (not the time the board took them): a page whose keys wait behind others keeps its SW1
// timing, and one page's lag is not another's.
TEST(PanelInbox, PlacesCommandsByEachPagesClockFromTheirArrival) {
    ks::PanelInbox inbox(8);
    const auto slow = inbox.open();
    const auto quick = inbox.open();
    const auto at = [](ks::PanelCommand c, double page_ms) {
        c.page_time = static_cast<ks::ns_t>(page_ms * 1e6);
        return c;
    };
    // Steady clock 1000 ms ahead of the board's time; commands arrive at wall 1300 .. 1400 ms.
    inbox.push(slow, at(key('a'), 0), 1300 * kMs);
    inbox.push(slow, at(sw1(true), 100), 1310 * kMs);
    inbox.push(quick, at(key('b'), 340), 1350 * kMs);
    inbox.push(slow, at(sw1(false), 200), 1400 * kMs);
    // Taken at board time 1000 ms (wall 2000): arrivals 300, 310, 350, 400 ms of board time.
    const ks::PanelClock clock{1000 * kMs, 2000 * kMs};
    const auto taken = inbox.take_sw1(clock);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0].down);
    EXPECT_EQ(taken[0].at, 310 * kMs);
    const auto released = inbox.take_sw1(clock);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].at, 410 * kMs) << "the release is not 100 ms after the press";
    // The slow page's key, taken last, has the lags of its SW1 (210 and 200 ms) beside its
    // own 300: it goes 400 ms after it was made.
    auto first = inbox.next_key(clock);
    auto second = inbox.next_key(clock);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->byte, 'a');
    EXPECT_EQ(first->at, 400 * kMs);
    EXPECT_EQ(second->byte, 'b');
    EXPECT_EQ(second->at, 350 * kMs) << "the quick page took the slow page's lag";
}

// The page's ticks reach its clock as the board takes its SW1 changes: a main thread known to
// be slow (a tick 190 ms late) before a press whose release comes 228 ms after its press's
// arrival, the press kept at 100 ms.
TEST(PanelInbox, TicksTellThePagesClockBeforeAPress) {
    ks::PanelInbox inbox(8);
    const auto page = inbox.open();
    const auto at = [](ks::PanelCommand c, double page_ms) {
        c.page_time = static_cast<ks::ns_t>(page_ms * 1e6);
        return c;
    };
    const ks::PanelCommand tick{ks::PanelCommand::Kind::tick, 0, false, std::nullopt};
    // Board time equals the steady clock here.
    inbox.push(page, at(key('k'), 0), 2 * kMs);
    ASSERT_TRUE(inbox.next_key({2 * kMs, 2 * kMs}));
    inbox.push(page, at(tick, 800), 990 * kMs);
    inbox.push(page, at(sw1(true), 1000), 1060 * kMs);
    const auto down = inbox.take_sw1({1060 * kMs, 1060 * kMs});
    inbox.push(page, at(sw1(false), 1100), 1288 * kMs);
    const auto up = inbox.take_sw1({1288 * kMs, 1288 * kMs});
    ASSERT_EQ(down.size(), 1u);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].at - down[0].at, 100 * kMs) << "the tick's lag was not told to the clock";
}

}  // namespace
