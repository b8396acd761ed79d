// A JACK server with the dummy backend (no sound card) for tests of korva_sim --live,
// started under a name of this process and its settings and reached by the simulator's runs
// through JACK_DEFAULT_SERVER; stopped when it goes out of scope, or before by stop(). Its
// output goes to a scratch folder of its own: ready() says, when the server did not come up,
// whether jackd exited (and how) and what it wrote.
// REQUIRE_JACKD() skips a test on a machine without jackd, and fails it under CI=true.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "scratch_folder.h"

namespace korva_test {

inline bool have_jackd() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        if (::access((std::string(dir) + "/jackd").c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

inline bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// A JACK server with the dummy backend, named for this process and its settings; the
// simulator's runs reach it through JACK_DEFAULT_SERVER.
class JackServer {
  public:
    JackServer(int rate, int period)
        : name_("korva_test_" + std::to_string(::getpid()) + "_" + std::to_string(rate) + "_" +
                std::to_string(period)) {
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        std::vector<std::string> args{
            "jackd", "-d", "dummy", "-r", std::to_string(rate), "-p", std::to_string(period)};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = output_path();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int error = posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ);
        if (error != 0) {
            pid_ = 0;
            failure_ = std::string("cannot start jackd: ") + std::strerror(error);
        }
        posix_spawn_file_actions_destroy(&actions);
        // Ready once a client can open.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ != 0 && std::chrono::steady_clock::now() < deadline) {
            int wstatus = 0;
            if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
                pid_ = 0;
                failure_ = WIFSIGNALED(wstatus)
                               ? "jackd ended by signal " + std::to_string(WTERMSIG(wstatus))
                               : "jackd exited with status " + std::to_string(WEXITSTATUS(wstatus));
                break;
            }
            jack_status_t status{};
            jack_client_t* probe = jack_client_open("korva_probe", JackNoStartServer, &status);
            if (probe != nullptr) {
                jack_client_close(probe);
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!ready_ && failure_.empty()) {
            failure_ = "jackd still running after 10 s, no client could open";
        }
    }
    ~JackServer() {
        stop();
        ::unsetenv("JACK_DEFAULT_SERVER");
    }
    // Ends the server (as its user would, by SIGTERM) and waits for it.
    void stop() {
        if (pid_ != 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = 0;
        }
    }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    // Whether a client could open; if not, why not, with what jackd wrote.
    ::testing::AssertionResult ready() const {
        if (ready_) {
            return ::testing::AssertionSuccess();
        }
        std::ifstream file(output_path(), std::ios::binary);
        const std::string output((std::istreambuf_iterator<char>(file)), {});
        return ::testing::AssertionFailure()
               << failure_ << " (server " << name_ << "); its output: \"" << output << "\"";
    }

  private:
    std::string output_path() const { return folder_ / "jackd.txt"; }

    ScratchFolder folder_{"jackd"};
    std::string failure_;
    std::string name_;
    pid_t pid_ = 0;
    bool ready_ = false;
};

}  // namespace korva_test

#define REQUIRE_JACKD()                                                         \
    do {                                                                        \
        if (!korva_test::have_jackd()) {                                        \
            if (korva_test::under_ci()) {                                       \
                FAIL() << "jackd (jackd2) is missing; it is required under CI"; \
            }                                                                   \
            GTEST_SKIP() << "jackd (jackd2) is missing";                        \
        }                                                                       \
    } while (0)
