// Test support for the whole-firmware tests: the one way to run the simulator program from a
// test (a child process with its arguments passed as they are, no shell), what it gave back
// (exit status, stdout, stderr, and on request its console bytes and events log), and a test
// fixture with a scratch folder (scratch_folder.h) of its own. Also the facts about the
// firmware's output that several tests rely on: the start-up text and the lead of mode 0.
//
// Contexts: host test code only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "korva_sim/core/time.h"
#include "scratch_folder.h"

extern char** environ;

namespace korva_test {

// Everything the firmware writes on the console from power-up to its first prompt, as it
// goes out on the line (every line feed preceded by a carriage return).
inline const std::string kStartupText =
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

// In mode 0 the codec's input frame k leaves as output frame k + kThruLeadFrames: 32 frames
// in the receive half, the 256 positions between input and output, and 32 frames in the
// transmit half.
constexpr std::size_t kThruLeadFrames = 320;

// One line of the events log: "TIME NAME VALUE".
struct Event {
    std::int64_t t_ns;
    std::string name;
    std::string value;
    bool operator==(const Event&) const = default;
};

struct SimResult {
    int status = -1;  // exit status, or -1 if it did not exit normally
    std::string out;
    std::string err;  // after "[ended by signal N] " when a signal ended it
    // Filled by run_sim_logged only.
    std::string console;
    std::vector<Event> events;

    std::vector<Event> named(const std::string& name) const {
        std::vector<Event> found;
        for (const Event& e : events) {
            if (e.name == name) {
                found.push_back(e);
            }
        }
        return found;
    }
};

// A failed run as every error is reported: status 2 and one line on stderr that starts with
// "korva_sim: " and holds `part`.
inline void expect_one_line(const SimResult& r, const std::string& part) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("korva_sim: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// Every name below `dir` (temporary files included) with its content; folders as "<dir>",
// symlinks as "-> target", other kinds of file as "<special>".
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().lexically_relative(dir).string();
        if (entry.is_symlink()) {
            out[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            out[name] = "<dir>";
        } else if (entry.is_regular_file()) {
            out[name] = read_file(entry.path());
        } else {
            out[name] = "<special>";
        }
    }
    return out;
}

// Seconds with nine decimals, as the simulator's options take them.
inline std::string seconds(std::int64_t t_ns) {
    return korva_sim::format_time(t_ns);
}

// TEXT for --type that stands for exactly these bytes (every byte as \xHH).
inline std::string type_escape(const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        text += hex;
    }
    return text;
}

inline std::vector<Event> parse_events(const std::string& text) {
    std::vector<Event> events;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t a = line.find(' ');
        const std::size_t b = line.find(' ', a + 1);
        const std::size_t dot = line.find('.');
        Event e;
        e.t_ns = std::stoll(line.substr(0, dot)) * 1'000'000'000 +
                 std::stoll(line.substr(dot + 1, a - dot - 1));
        e.name = line.substr(a + 1, b - a - 1);
        e.value = b == std::string::npos ? "" : line.substr(b + 1);
        events.push_back(e);
    }
    return events;
}

// How run_sim starts the program, where the default does not do.
struct RunOptions {
    // Where standard output goes; by default (-1) it is caught and returned in SimResult::out.
    int out_fd = -1;
    // NAME=VALUE entries of the child's environment, each in place of the inherited one of
    // that name (with "PATH=DIR", DIR is the child's whole PATH).
    std::vector<std::string> env = {};
    // A command the program is started through: the simulator's path and args follow it as
    // its next arguments (for example {"/bin/sh", "-c", "...; exec \"$0\" \"$@\""}).
    std::vector<std::string> through = {};
    // In a process group of its own, with SIGINT, SIGTERM and SIGHUP at their defaults and no
    // signal blocked: a signal to that group reaches it as a terminal's would, never the test.
    bool own_group = false;
};

// A sanitizer build warns once that the board switches stacks (it is told of every switch);
// its own warning lines ("==PID==WARNING: ...") are the sanitizer's, not the program's.
inline void drop_sanitizer_warnings(std::string& err) {
    std::string kept;
    for (std::size_t start = 0; start < err.size();) {
        std::size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string_view line(err.data() + start, end - start);
        const std::size_t pid_end = line.find_first_not_of("0123456789", 2);
        const bool warning = line.starts_with("==") && pid_end != std::string_view::npos &&
                             pid_end > 2 && line.substr(pid_end).starts_with("==WARNING: ");
        if (!warning) {
            kept += line;
        }
        start = end;
    }
    err = kept;
}

// A korva_sim just started: its process ID, or -1 and why it could not start.
struct Spawned {
    pid_t pid = -1;
    std::string error;
};

// Starts korva_sim with args, the one way every test starts it: standard input /dev/null (not
// a terminal, so the simulator never starts an interactive session), standard output (unless
// options say where it goes) into dir/.stdout, standard error into dir/.stderr.
inline Spawned spawn_sim(const std::vector<std::string>& args, const std::filesystem::path& dir,
                         const RunOptions& options = {}) {
    static const std::string binary = KORVA_SIM_BINARY;
    std::vector<std::string> argv_strings = options.through;
    argv_strings.push_back(binary);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = options.env;
    for (char** e = environ; *e != nullptr; e++) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(options.env.begin(), options.env.end(),
                         [&](const std::string& set) { return set.starts_with(name); })) {
            env_strings.emplace_back(entry);
        }
    }
    std::vector<char*> envp;
    for (auto& e : env_strings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    const std::string out_path = (dir / ".stdout").string();
    const std::string err_path = (dir / ".stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.out_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (options.own_group) {
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&defaults, sig);
        }
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    }
    Spawned spawned;
    const int error = posix_spawn(&spawned.pid, argv[0], &actions, &attr, argv.data(), envp.data());
    if (error != 0) {
        spawned.pid = -1;
        spawned.error = "cannot start " + argv_strings[0] + ": " + std::strerror(error);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// Runs korva_sim with args as spawn_sim starts it and waits for its end; its standard output
// (unless options say where it goes) and error are read back and removed.
inline SimResult run_sim(const std::vector<std::string>& args, const std::filesystem::path& dir,
                         const RunOptions& options = {}) {
    SimResult result;
    const Spawned spawned = spawn_sim(args, dir, options);
    if (spawned.pid > 0) {
        int wstatus = 0;
        waitpid(spawned.pid, &wstatus, 0);
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        if (WIFSIGNALED(wstatus)) {
            result.err = "[ended by signal " + std::to_string(WTERMSIG(wstatus)) + "] ";
        }
    } else {
        result.err = spawned.error + " ";
    }
    const std::filesystem::path out_path = dir / ".stdout";
    const std::filesystem::path err_path = dir / ".stderr";
    if (options.out_fd < 0) {
        result.out = read_file(out_path);
        std::filesystem::remove(out_path);
    }
    result.err += read_file(err_path);
    std::filesystem::remove(err_path);
    drop_sanitizer_warnings(result.err);
    return result;
}

// Runs korva_sim with args and its console and events log written to a scratch folder of its
// own, and reads both back. The run is expected to succeed.
inline SimResult run_sim_logged(const std::vector<std::string>& args) {
    const ScratchFolder dir("run");
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--console", dir / "console.bin", "--events", dir / "events.txt"});
    SimResult result = run_sim(all, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    result.console = read_file(dir / "console.bin");
    result.events = parse_events(read_file(dir / "events.txt"));
    return result;
}

// A test with a scratch folder of its own (dir_), removed afterwards.
class ScratchDir : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_.emplace(std::string(info->test_suite_name()) + "_" + info->name());
        dir_ = folder_->path();
    }
    void TearDown() override { folder_.reset(); }

    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;

  private:
    std::optional<ScratchFolder> folder_;
};

}  // namespace korva_test
