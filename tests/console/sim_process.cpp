// Helpers for tests that run the korva_sim program as a subprocess.
#include "sim_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace korva_test {

const std::string kStartupText =
    "\r\n"
    "korva_fx audio effects firmware, keys below.\r\n"
    "KORVA sample program for (LARKSPUR).\r\n\r\n"
    "COMMAND USAGE:\r\n"
    "  SW1: Operation mode change\r\n"
    "  0-9: Operation mode change\r\n"
    "  q,a,z: Volume1 down (q:100, a:10, z:1)\r\n"
    "  w,s,x: Volume1 up   (w:100, s:10, x:1)\r\n"
    "  e,d,c: Volume2 down (e:100, d:10, c:1)\r\n"
    "  r,f,v: Volume2 up   (r:100, f:10, v:1)\r\n"
    "  t,g,b: Volume3 down (t:100, g:10, b:1)\r\n"
    "  y,h,n: Volume3 up   (y:100, h:10, n:1)\r\n"
    "  p: print current status\r\n"
    "\r\n>";

int run_sim(const std::vector<std::string>& args) {
    std::vector<std::string> all{KORVA_SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Standard input is not a terminal, so the simulator never starts an interactive session.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::string temp_path(const std::string& name) {
    static std::atomic<int> counter{0};
    return ::testing::TempDir() + "korva_console_" + std::to_string(::getpid()) + "_" +
           std::to_string(counter++) + "_" + name;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string type_escape(const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        text += hex;
    }
    return text;
}

}  // namespace korva_test
