// Test support for runs of the simulator program that a test watches while they run: started
// as run_sim starts them (run_sim.h), watched until something shows it has come up (a failure
// then says whether it exited, with what status, and what it wrote on stderr so far),
// signalled, and waited for with a deadline (a run still going then is killed, and the result
// says so); and the checks on what such a run leaves: no temporary file, and a WAV file
// libsndfile reads whole.
//
// Contexts: host test code only.
#pragma once

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run_sim.h"

namespace korva_test {

// A korva_sim run in a child process, started by spawn_sim (run_sim.h) with `options`:
// standard output to `options.out_fd` (or a file in `dir`), standard error to a file in `dir`.
class SimProcess {
  public:
    SimProcess(const std::vector<std::string>& args, const std::filesystem::path& dir,
               int out_fd = -1)
        : SimProcess(args, dir, RunOptions{.out_fd = out_fd}) {}
    SimProcess(const std::vector<std::string>& args, const std::filesystem::path& dir,
               const RunOptions& options)
        : dir_(dir) {
        const Spawned spawned = spawn_sim(args, dir, options);
        pid_ = spawned.pid;
        spawn_error_ = spawned.error;
        started_ = std::chrono::steady_clock::now();
    }
    ~SimProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Whether the program was started; if not, why not.
    ::testing::AssertionResult started() const {
        if (pid_ > 0 || exited_) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << spawn_error_;
    }
    // Waits up to `limit` for `ready` (`what` names it), while the run goes on. A failure says
    // whether the run exited before (its status, or the signal that ended it) or was still
    // running, and holds its stderr so far.
    ::testing::AssertionResult wait_for(const std::function<bool()>& ready,
                                        std::chrono::milliseconds limit, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ready()) {
            if (!started()) {
                return started();
            }
            if (ended_within(std::chrono::milliseconds(0)) && !ready()) {
                return ::testing::AssertionFailure()
                       << "korva_sim " << exit_text(exit_wstatus_) << " before " << what
                       << "; its stderr: \"" << err_so_far() << "\"";
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return ::testing::AssertionFailure()
                       << "korva_sim still running after " << elapsed() << " s without " << what
                       << "; its stderr so far: \"" << err_so_far() << "\"";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return ::testing::AssertionSuccess();
    }
    // The raw wait status once the run has ended, waiting at most `limit`; nothing while it
    // still runs (it is left running).
    std::optional<int> ended_within(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exited_ && pid_ > 0) {
            if (::waitpid(pid_, &exit_wstatus_, WNOHANG) == pid_) {
                exited_ = true;
            } else if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return exited_ ? std::optional<int>(exit_wstatus_) : std::nullopt;
    }
    // What the run has written on stderr so far.
    std::string err_so_far() const { return read_file(dir_ / ".stderr"); }
    pid_t pid() const { return pid_; }
    void signal(int sig) const {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, sig);
        }
    }
    // Seconds since the start.
    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }

    // Waits until the run has exited, at most `limit`; a run still going is killed, and its
    // result has status -1 and "killed after the time limit" added to its stderr. The run's
    // standard output (when it went to its file) and error are read back and removed.
    SimResult wait(std::chrono::seconds limit) {
        SimResult result;
        const std::optional<int> wstatus = ended_within(limit);
        if (pid_ > 0 && !wstatus) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            result.err = "[killed after the time limit] ";
        }
        pid_ = -1;
        elapsed_at_exit_ = elapsed();
        result.status = wstatus && WIFEXITED(*wstatus) ? WEXITSTATUS(*wstatus) : -1;
        if (wstatus && WIFSIGNALED(*wstatus)) {
            result.err += "[ended by signal " + std::to_string(WTERMSIG(*wstatus)) + "] ";
        }
        result.out = read_file(dir_ / ".stdout");
        result.err += err_so_far();
        std::filesystem::remove(dir_ / ".stdout");
        std::filesystem::remove(dir_ / ".stderr");
        drop_sanitizer_warnings(result.err);
        return result;
    }
    // Seconds from the start to the exit, once wait() has returned.
    double ran_for() const { return elapsed_at_exit_; }

    // How a process ended, from its wait status: "exited with status N", "ended by signal N".
    static std::string exit_text(int wstatus) {
        if (WIFSIGNALED(wstatus)) {
            return "ended by signal " + std::to_string(WTERMSIG(wstatus));
        }
        return "exited with status " + std::to_string(WEXITSTATUS(wstatus));
    }

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::string spawn_error_;
    bool exited_ = false;  // reaped, its wait status in exit_wstatus_
    int exit_wstatus_ = 0;
    std::chrono::steady_clock::time_point started_;
    double elapsed_at_exit_ = 0;
};

// Whether a temporary output file (".NAME.PID.RANDOM.part") of at least `min_bytes` is in
// `dir`.
inline bool has_part_file(const std::filesystem::path& dir, std::uintmax_t min_bytes = 0) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".part" && entry.file_size(ec) >= min_bytes && !ec) {
            return true;
        }
    }
    return false;
}

inline bool no_part_files(const std::filesystem::path& dir) {
    return !has_part_file(dir);
}

// The frames of a WAV file that libsndfile reads whole: 48000 Hz, two channels, and exactly
// as many bytes of frames as its header says the file holds; empty otherwise.
inline std::optional<std::uint64_t> whole_wav_frames(const std::string& path) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (sf == nullptr) {
        return std::nullopt;
    }
    sf_close(sf);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || info.samplerate != 48000 || info.channels != 2 ||
        info.frames <= 0) {
        return std::nullopt;
    }
    // 24-bit frames of 6 bytes, after a header of at most a few kilobytes.
    const auto data = static_cast<std::uint64_t>(info.frames) * 6;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (data > size || size - data > 4096) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.frames);
}

}  // namespace korva_test
