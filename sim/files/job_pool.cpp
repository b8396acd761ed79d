// Work in child processes, and the progress line.
#include "korva_sim/files/job_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "korva_sim/core/stop_signals.h"
#include "korva_sim/core/unique_fd.h"

namespace korva_sim {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// How often the wait looks at its children when the kernel gives no descriptor for them.
constexpr int kPollMs = 50;
// How long a child ended by a stop signal may come before the same signal to this process.
constexpr int kStopSignalGraceMs = 200;

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The stop signals held back while a child is forked, so that none runs this process's
// handler in the child before the child has put the defaults back.
class StopSignalsHeld {
  public:
    StopSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int sig : kStopSignals) {
            sigaddset(&held, sig);
        }
        ::sigprocmask(SIG_BLOCK, &held, &old_);
    }
    ~StopSignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  private:
    sigset_t old_;
};

// What a child does first: death with its parent (and at once if the parent is already gone),
// the stop signals unblocked and at their defaults (those ignored, as under nohup, left
// ignored), standard input from nothing, and standard output and error to `log`.
void become_child(pid_t parent, const std::string& log) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        ::_exit(2);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) {
            ::sigaction(sig, &action, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        ::dup2(in, 0);
    }
    const int out =
        ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
}

[[noreturn]] void run_in_child(const Job& job) {
    int status = 2;
    try {
        job.work();
        status = 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: run failed\n", job.label.c_str());
    }
    std::fflush(nullptr);
    ::_exit(status);
}

// Waits a moment for a stop signal to arrive.
void wait_for_stop_signal() {
    pollfd fd = {stop_fd(), POLLIN, 0};
    if (stop_signal() == 0 && fd.fd >= 0) {
        ::poll(&fd, 1, kStopSignalGraceMs);
    }
}

// A pipe's read and write ends, both closed on exec.
using Pipe = std::pair<UniqueFd, UniqueFd>;
Pipe cloexec_pipe() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("cannot start a program: ") + std::strerror(errno));
    }
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Starts the job's child; its PID.
pid_t start(const Job& job) {
    std::vector<char*> argv;
    for (const std::string& a : job.argv) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // A program that cannot be started says why through this pipe, closed by a start that
    // works.
    auto [exec_error_read, exec_error_write] = job.work ? Pipe{} : cloexec_pipe();
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    pid_t pid = 0;
    int fork_error = 0;
    {
        const StopSignalsHeld held;
        pid = ::fork();
        fork_error = errno;
        if (pid == 0) {
            become_child(parent, job.log);
            if (job.work) {
                run_in_child(job);
            }
            ::execvp(argv[0], argv.data());
            const int err = errno;
            ssize_t ignored = ::write(exec_error_write.get(), &err, sizeof err);
            (void)ignored;
            ::_exit(127);
        }
    }
    if (job.work) {
        if (pid < 0) {
            throw std::runtime_error(std::string("cannot fork: ") + std::strerror(fork_error));
        }
        return pid;
    }
    exec_error_write.reset();
    int err = pid < 0 ? fork_error : 0;
    if (pid > 0) {
        ssize_t n = 0;
        while ((n = ::read(exec_error_read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
        }
        if (n != static_cast<ssize_t>(sizeof err)) {
            err = 0;
        } else {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (err != 0) {
        throw std::runtime_error(job.argv[0] + ": cannot start: " + std::strerror(err));
    }
    return pid;
}

// The children still running, each with a descriptor that becomes readable when it ends (-1
// where the kernel gives none). Whatever way the work ends, they are killed and reaped.
class Children {
  public:
    ~Children() { end_all(); }
    Children() = default;
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    void add(pid_t pid, std::size_t job) {
        // Made close-on-exec by the kernel.
        running_[pid] = {job, UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))};
    }
    bool empty() const { return running_.empty(); }
    std::size_t size() const { return running_.size(); }

    // Waits until a child ends or a stop signal arrives.
    void wait() {
        std::vector<pollfd> fds = {{watch_stop_fd_ ? stop_fd() : -1, POLLIN, 0}};
        bool every_child = true;
        for (const auto& [pid, child] : running_) {
            if (child.fd) {
                fds.push_back({child.fd.get(), POLLIN, 0});
            } else {
                every_child = false;
            }
        }
        if (stop_signal() != 0) {
            return;
        }
        if (::poll(fds.data(), fds.size(), every_child ? -1 : kPollMs) < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("cannot wait for the runs: ") +
                                     std::strerror(errno));
        }
        // Woken with no signal recorded (a child wrote to the descriptor it shares with this
        // process): from now on a signal wakes the wait by interrupting it.
        if ((fds[0].revents & POLLIN) != 0 && stop_signal() == 0) {
            watch_stop_fd_ = false;
        }
    }

    // Reaps one child that has ended: its job and wait status.
    bool reap(std::size_t& job, int& status) {
        for (auto it = running_.begin(); it != running_.end(); ++it) {
            const pid_t done = ::waitpid(it->first, &status, WNOHANG);
            if (done == 0 || (done < 0 && errno == EINTR)) {
                continue;
            }
            if (done < 0) {
                status = -1;  // not ours to wait for any more: lost
            }
            job = it->second.job;
            running_.erase(it);
            return true;
        }
        return false;
    }

    void end_all() {
        for (const auto& [pid, child] : running_) {
            ::kill(pid, SIGKILL);
        }
        for (const auto& [pid, child] : running_) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        running_.clear();
    }

  private:
    struct Child {
        std::size_t job;
        UniqueFd fd;  // none where the kernel gives no descriptor for the child
    };
    std::map<pid_t, Child> running_;
    bool watch_stop_fd_ = true;
};

}  // namespace

WorkStopped::WorkStopped() : std::runtime_error("stopped by a signal") {}

void throw_if_stopped() {
    if (stop_signal() != 0) {
        throw WorkStopped();
    }
}

void run_jobs(const std::vector<Job>& jobs, int parallel, Progress& progress) {
    // Children are waited for here, even when this process was started with SIGCHLD ignored.
    std::signal(SIGCHLD, SIG_DFL);
    Children children;
    std::size_t next = 0;
    while (next < jobs.size() || !children.empty()) {
        throw_if_stopped();
        while (next < jobs.size() && static_cast<int>(children.size()) < parallel) {
            children.add(start(jobs[next]), next);
            next++;
        }
        children.wait();
        throw_if_stopped();
        std::size_t index = 0;
        int status = 0;
        while (children.reap(index, status)) {
            const Job& job = jobs[index];
            if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                progress.step(job.label);
                continue;
            }
            if (status != -1 && WIFSIGNALED(status)) {
                // The terminal's signals reach the whole process group: this process's own
                // copy is recorded a moment later.
                if (std::find(std::begin(kStopSignals), std::end(kStopSignals), WTERMSIG(status)) !=
                    std::end(kStopSignals)) {
                    wait_for_stop_signal();
                }
                throw_if_stopped();
            }
            const std::string line = first_line(job.log);
            if (job.work && line.empty() && status != -1 && WIFSIGNALED(status)) {
                throw std::runtime_error(job.label + ": run ended by a signal (" +
                                         strsignal(WTERMSIG(status)) + ")");
            }
            if (job.work) {
                throw std::runtime_error(line.empty() ? job.label + ": run failed" : line);
            }
            throw std::runtime_error(job.argv[0] + " failed on " + job.label +
                                     (line.empty() ? "" : ": " + line));
        }
    }
}

Progress::Progress(std::string what, int total)
    : what_(std::move(what)), total_(total), tty_(::isatty(2) == 1) {}

void Progress::step(const std::string& label) {
    done_++;
    if (tty_) {
        constexpr int kWidth = 30;
        int filled = total_ > 0 ? std::min(done_, total_) * kWidth / total_ : kWidth;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(kWidth - filled), '.');
        std::fprintf(stderr, "\rkorva_sim: %s [%s] %2d/%d %-28s", what_.c_str(), bar.c_str(), done_,
                     total_, label.c_str());
        drawn_ = true;
    } else {
        std::fprintf(stderr, "korva_sim: %s %d/%d %s\n", what_.c_str(), done_, total_,
                     label.c_str());
    }
    std::fflush(stderr);
}

void Progress::finish(End end) {
    if (tty_ && drawn_) {
        std::fputs(end == End::keep ? "\n" : "\r\033[K", stderr);
        drawn_ = false;
    }
}

int cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace korva_sim
