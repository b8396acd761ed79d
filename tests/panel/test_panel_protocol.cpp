// The messages between the front panel page and the simulator: which texts from the page are
// commands, that the state the page reads back is well-formed JSON text, and how the pages'
// commands wait for the board (each page's keys bounded, taken in turn; SW1 apart).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korva_sim/panel/panel_inbox.h"
#include "korva_sim/panel/panel_protocol.h"

namespace ks = korva_sim;

namespace {

struct CommandCase {
    const char* name;
    std::string text;
    bool valid;
    ks::PanelCommand::Kind kind;
    int byte;
    bool down;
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
    }
}

using K = ks::PanelCommand::Kind;
INSTANTIATE_TEST_SUITE_P(
    Table, PanelCommand,
    ::testing::Values(CommandCase{"key_digit", "key 31", true, K::key, 0x31, false},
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
                      CommandCase{"sw1_trailing_nul", std::string("sw1 up\0", 7), false, K::sw1, 0,
                                  false},
                      CommandCase{"sw1_trailing_space", "sw1 down ", false, K::sw1, 0, false},
                      CommandCase{"empty", "", false, K::key, 0, false},
                      CommandCase{"upper_case", "KEY 31", false, K::key, 0, false}),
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
    state.console = ">";
    state.leds = {{1'400'000'001, true}, {1'450'000'000, false}};
    EXPECT_EQ(ks::panel_state_message(state),
              "{\"t\":1.500000000,\"led\":1,\"sw1\":0,\"mode\":8,\"name\":\"Flanger\","
              "\"params\":[1,2048,4095],\"console\":\">\","
              "\"leds\":[[1.400000001,1],[1.450000000,0]]}");
}

TEST(PanelMessages, HistoryTellsWhetherASiteIsServed) {
    EXPECT_EQ(ks::panel_history_message("a\r\n", true),
              "{\"history\":\"a\\u000d\\u000a\",\"site\":true}");
    EXPECT_EQ(ks::panel_history_message("", false), "{\"history\":\"\",\"site\":false}");
}

TEST(PanelMessages, AudioIsACountThenInputThenOutput) {
    const std::int16_t in[] = {1, -2};
    const std::int16_t out[] = {0x1234, -32768};
    EXPECT_EQ(ks::panel_audio_message(in, out),
              std::string("\x02\x00\x00\x00\x01\x00\xfe\xff\x34\x12\x00\x80", 12));
}

ks::PanelCommand key(char c) {
    return {ks::PanelCommand::Kind::key, static_cast<std::uint8_t>(c), false};
}

ks::PanelCommand sw1(bool down) {
    return {ks::PanelCommand::Kind::sw1, 0, down};
}

std::string keys_taken(ks::PanelInbox& inbox) {
    std::string taken;
    while (auto byte = inbox.next_key()) {
        taken += static_cast<char>(*byte);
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
    EXPECT_EQ(inbox.take_sw1(), (std::vector<bool>{true, true}));
    EXPECT_EQ(inbox.take_sw1(), (std::vector<bool>{false}));
    EXPECT_EQ(inbox.take_sw1(), (std::vector<bool>{}));
    inbox.close(b);
    EXPECT_EQ(inbox.take_sw1(), (std::vector<bool>{false}));
    inbox.close(a);
    EXPECT_EQ(keys_taken(inbox), "") << "the keys of a closed page are dropped";
    EXPECT_EQ(inbox.take_sw1(), (std::vector<bool>{}));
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
        for (std::vector<bool> taken; !(taken = inbox.take_sw1()).empty(); takes++) {
            ASSERT_EQ(taken.size(), 1u);
            holds += taken[0] ? 1 : -1;
            ASSERT_TRUE(holds == 0 || holds == 1) << "changes out of order";
        }
        EXPECT_EQ(holds, changes % 2) << "the last change is not the one that holds";
        EXPECT_LE(takes, 4);
    }
}

}  // namespace
