// Whole-firmware test support: runs the simulator binary on a script of options and reads
// back the console bytes and the events log it wrote.
//
// Contexts: host test code only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_sim.h"

namespace sim_run {

struct Event {
    std::int64_t t_ns;
    std::string name;
    std::string value;
};

struct Output {
    std::string console;
    std::vector<Event> events;

    std::vector<Event> named(const std::string& name) const {
        std::vector<Event> out;
        for (const Event& e : events) {
            if (e.name == name) {
                out.push_back(e);
            }
        }
        return out;
    }
};

// Seconds with nine decimals, as the simulator's options take them.
inline std::string seconds(std::int64_t t_ns) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%lld.%09lld", static_cast<long long>(t_ns / 1'000'000'000),
                  static_cast<long long>(t_ns % 1'000'000'000));
    return buf;
}

using korva_test::read_file;

// Runs korva_sim with the given options, each passed as one argument (no shell).
inline Output run(const std::vector<std::string>& args) {
    char dir_template[] = "/tmp/korva_test_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    EXPECT_NE(dir, nullptr);
    const std::string console_path = std::string(dir) + "/console.bin";
    const std::string events_path = std::string(dir) + "/events.txt";
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--console", console_path, "--events", events_path});
    korva_test::SimResult result = korva_test::run_sim(all, dir);
    EXPECT_EQ(result.status, 0) << result.err;

    Output out;
    out.console = read_file(console_path);
    std::istringstream lines(read_file(events_path));
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t a = line.find(' ');
        std::size_t b = line.find(' ', a + 1);
        std::size_t dot = line.find('.');
        Event e;
        e.t_ns = std::stoll(line.substr(0, dot)) * 1'000'000'000 +
                 std::stoll(line.substr(dot + 1, a - dot - 1));
        e.name = line.substr(a + 1, b - a - 1);
        e.value = b == std::string::npos ? "" : line.substr(b + 1);
        out.events.push_back(e);
    }
    std::remove(console_path.c_str());
    std::remove(events_path.c_str());
    rmdir(dir);
    return out;
}

}  // namespace sim_run
