// A JACK server with the dummy backend (no sound card) for tests of korva_sim --live,
// started under a name of this process and its settings and reached by the simulator's runs
// through JACK_DEFAULT_SERVER; stopped when it goes out of scope, or before by stop().
// REQUIRE_JACKD() skips a test on a machine without jackd, and fails it under CI=true.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        // Ready once a client can open.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ != 0 && std::chrono::steady_clock::now() < deadline) {
            jack_status_t status{};
            jack_client_t* probe = jack_client_open("korva_probe", JackNoStartServer, &status);
            if (probe != nullptr) {
                jack_client_close(probe);
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
    bool ready() const { return ready_; }

  private:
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
