// Runs the simulator program as a child process with arguments passed as they are (no
// shell), and gives back its exit status and what it wrote on stdout and stderr. Also a
// scratch directory per test for its files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korva_test {

struct SimResult {
    int status = -1;  // exit status, or -1 if it did not exit normally
    std::string out;
    std::string err;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

inline SimResult run_sim(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    std::vector<std::string> argv_strings{KORVA_SIM_BINARY};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string out_path = (dir / ".stdout").string();
    const std::string err_path = (dir / ".stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is not a terminal, so the simulator never starts an interactive session.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    SimResult result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    // A sanitizer build warns once that the board switches stacks (it is told of every
    // switch); that line is the sanitizer's, not the program's.
    const std::string fiber_warning =
        "WARNING: ASan doesn't fully support makecontext/swapcontext functions";
    if (std::size_t at = result.err.find(fiber_warning); at != std::string::npos) {
        std::size_t start = result.err.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        std::size_t end = result.err.find('\n', at);
        if (result.err.compare(start, 2, "==") == 0) {
            result.err.erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
        }
    }
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return result;
}

// A fresh directory for the running test, removed afterwards.
class ScratchDir : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& ch : name) {
            if (ch == '/') {
                ch = '_';
            }
        }
        dir_ = std::filesystem::temp_directory_path() /
               ("korva_faults_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

}  // namespace korva_test
