// korva_sim --help: every option on a line of its own with the kind of value it takes, its
// description in a column of its own, nothing wider than 80 columns.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run_sim.h"

namespace {

TEST(Help, FitsEightyColumnsWithOneColumnOfDescriptions) {
    const korva_test::ScratchFolder dir("help");
    const korva_test::SimResult help = korva_test::run_sim({"--help"}, dir.path());
    ASSERT_EQ(help.status, 0) << help.err;
    std::istringstream lines(help.out);
    std::size_t options = 0;
    std::size_t column = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Usage:")) {  // holds the program's path
            EXPECT_LE(line.size(), 80u) << line;
        }
        if (line.starts_with("  --")) {
            options++;
            // The description starts after the name and its value, two spaces or more apart.
            const std::size_t gap = line.find("  ", 2);
            ASSERT_NE(gap, std::string::npos) << line;
            const std::size_t start = line.find_first_not_of(' ', gap);
            column = column == 0 ? start : column;
            EXPECT_EQ(start, column) << line;
        }
        // CLI11's own notes (Excludes:, :INT in [...]) stay out of the option column.
        EXPECT_EQ(line.find("Excludes:"), std::string::npos) << line;
        EXPECT_EQ(line.find(":INT"), std::string::npos) << line;
    }
    EXPECT_GE(options, 10u);
    EXPECT_NE(help.out.find("  --pass-cost NS "), std::string::npos) << help.out;
}

}  // namespace
