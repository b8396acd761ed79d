// Whole-firmware console behaviour through korva_sim: the start-up text, the single-key
// commands with their echoes, reports and clamps, and the determinism of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_sim.h"

namespace {

using korva_test::kStartupText;
using korva_test::run_sim_logged;
using korva_test::type_escape;

// The console transcript of a 0.3 s run with the given bytes typed at 0.1 s and 0.2 s.
std::string transcript(const std::string& at_100ms, const std::string& at_200ms) {
    // An empty string adds no --type option at all, so two calls that differ only in at_200ms run
    // identically until 0.2 s.
    std::vector<std::string> args{"--seconds", "0.3"};
    if (!at_100ms.empty()) {
        args.push_back("--type");
        args.push_back("0.1=" + type_escape(at_100ms));
    }
    if (!at_200ms.empty()) {
        args.push_back("--type");
        args.push_back("0.2=" + type_escape(at_200ms));
    }
    return run_sim_logged(args).console;
}

std::string repeat(int n, const std::string& keys) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += keys;
    }
    return out;
}

// The echo of a step key and its report.
std::string step(char key, int parameter, const std::string& change, int value) {
    // The change is the key's nominal step and the value is the clamped result, so they need not
    // agree: step('q', 0, "-100", 0) is right when the volume stood at 50.
    return std::string(1, key) + "\r\nvolume(" + std::to_string(parameter) + ") " + change +
           " -> " + std::to_string(value) + "\r\n\r\n\r\n>";
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct KeyCase {
    const char* name;
    std::string setup;     // typed first, to reach a state
    std::string keys;      // typed next
    std::string expected;  // what the keys add to the console
};

// GoogleTest finds this by argument-dependent lookup and shows the case name instead of a dump of
// the struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleKeys : public ::testing::TestWithParam<KeyCase> {};

// Runs the simulator twice, with and without the keys, and takes the keys' output as what the
// second transcript has beyond the first. This relies on runs being deterministic and on the
// setup's output being finished before 0.2 s.
TEST_P(ConsoleKeys, AddExactlyTheirOutput) {
    const KeyCase& c = GetParam();
    std::string before = transcript(c.setup, "");
    std::string after = transcript(c.setup, c.keys);
    ASSERT_EQ(before.substr(0, kStartupText.size()), kStartupText);
    // Must be an ASSERT: if the transcripts diverged or the second were shorter, cutting at
    // before.size() would compare unrelated text or throw.
    ASSERT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.substr(before.size()), c.expected);
}

// The echoed key is left out here, so cases prepend it; choosing the mode already in force gives
// the echo alone.
const std::string kMode3 = "\r\nOperation mode(3) -> Distortion\r\n\r\n>";
const std::string kMode7 = "\r\nOperation mode(7) -> Chorus\r\n\r\n>";

// Volumes start at 2048 and clamp to 0..4095. Twenty q leave 48 and xx makes 50, so the next q
// stops at 0. Nineteen w, five s and xx give 4000, so another w stops at 4095. Twenty-one w or q
// reach the limit itself. In status_after_changes, rr and c take volume 1 to 2247 and h takes
// volume 2 to 2058. The ignored bytes include 0xFF, which sci_read_char also returns for an empty
// ring.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleKeys,
    ::testing::Values(KeyCase{"status_at_power_up", "", "p",
                              "p\r\nvolume(0, 1, 2) = (2048, 2048, 2048) sw = 0\r\n\r\n>"},
                      KeyCase{"up_100", "", "w", "w\r\nvolume(0) +100 -> 2148\r\n\r\n\r\n>"},
                      KeyCase{"down_100_clamps_at_0", repeat(20, "q") + "xx", "q",
                              step('q', 0, "-100", 0)},
                      KeyCase{"up_100_clamps_at_4095", repeat(19, "w") + repeat(5, "s") + "xx", "w",
                              step('w', 0, "+100", 4095)},
                      KeyCase{"up_1_at_4095", repeat(21, "w"), "x", step('x', 0, "+1", 4095)},
                      KeyCase{"down_1_at_0", repeat(21, "q"), "z", step('z', 0, "-1", 0)},
                      KeyCase{"volume0_keys", "", "qazwsx",
                              step('q', 0, "-100", 1948) + step('a', 0, "-10", 1938) +
                                  step('z', 0, "-1", 1937) + step('w', 0, "+100", 2037) +
                                  step('s', 0, "+10", 2047) + step('x', 0, "+1", 2048)},
                      KeyCase{"volume1_keys", "", "edcrfv",
                              step('e', 1, "-100", 1948) + step('d', 1, "-10", 1938) +
                                  step('c', 1, "-1", 1937) + step('r', 1, "+100", 2037) +
                                  step('f', 1, "+10", 2047) + step('v', 1, "+1", 2048)},
                      KeyCase{"volume2_keys", "", "tgbyhn",
                              step('t', 2, "-100", 1948) + step('g', 2, "-10", 1938) +
                                  step('b', 2, "-1", 1937) + step('y', 2, "+100", 2037) +
                                  step('h', 2, "+10", 2047) + step('n', 2, "+1", 2048)},
                      KeyCase{"status_after_changes", "rrhc3", "p",
                              "p\r\nvolume(0, 1, 2) = (2048, 2247, 2058) sw = 3\r\n\r\n>"},
                      KeyCase{"ignored_bytes", "", "QPk\r\n\x80\xff", ""},
                      KeyCase{"mode_key", "", "3", "3" + kMode3},
                      KeyCase{"mode_key_from_another_mode", "3", "7", "7" + kMode7},
                      KeyCase{"current_mode_at_power_up", "", "0", "0"},
                      KeyCase{"current_mode_after_a_change", "7", "7", "7"}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Texts typed with --type go on the line in the order of their times, whatever the order of
// the options (the same time: in the order given), each after the one before has gone out.
TEST(ConsoleScript, TextsGoByTheirTimesNotTheOrderGiven) {
    struct Case {
        const char* name;
        std::vector<std::string> given;
        std::vector<std::string> in_order;
    };
    const Case cases[] = {
        {"later first",
         {"--type", "0.5=5", "--type", "0.2=p"},
         {"--type", "0.2=p", "--type", "0.5=5"}},
        {"same time", {"--type", "0.2=1", "--type", "0.2=2"}, {"--type", "0.2=12"}},
        {"overlapping",
         {"--type", "0.3=3", "--type", "0.2=" + repeat(2000, "0")},
         {"--type", "0.2=" + repeat(2000, "0") + "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> given = {"--seconds", "0.6"};
        given.insert(given.end(), c.given.begin(), c.given.end());
        std::vector<std::string> in_order = {"--seconds", "0.6"};
        in_order.insert(in_order.end(), c.in_order.begin(), c.in_order.end());
        EXPECT_EQ(run_sim_logged(given).console, run_sim_logged(in_order).console);
    }
    // The status asked for at 0.2 s is there long before the key given first, at 0.5 s.
    const std::string console =
        run_sim_logged({"--seconds", "0.4", "--type", "0.5=5", "--type", "0.2=p"}).console;
    EXPECT_NE(console.find("p\r\nvolume(0, 1, 2) = (2048, 2048, 2048) sw = 0"), std::string::npos)
        << console;
}

// Comparing the whole console also catches output that follows the first prompt.
TEST(ConsoleStartup, IsTheStartupTextAndNothingElse) {
    EXPECT_EQ(run_sim_logged({"--seconds", "0.2"}).console, kStartupText);
}

// The runs mix typed keys with a switch press, so both kinds of input are covered by the
// comparison.
TEST(ConsoleStartup, SameOptionsGiveIdenticalOutputs) {
    korva_test::SimResult runs[2];
    for (auto& run : runs) {
        run = run_sim_logged({"--seconds", "1", "--type", "0.1=p3w", "--press", "0.4"});
    }
    // Without these two checks, a pair of runs that ignored the keys or logged no events would
    // still compare equal.
    EXPECT_GT(runs[0].console.size(), kStartupText.size());
    EXPECT_FALSE(runs[0].events.empty());
    EXPECT_EQ(runs[0].console, runs[1].console);
    EXPECT_EQ(runs[0].events, runs[1].events);
}

}  // namespace
