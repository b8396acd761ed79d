// Work in child processes, and the progress line.
#include "job_pool.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

// Runs a list of jobs in child processes, up to a given number at once, and reports each success
// on standard error. A job with a work function runs in a forked copy of this process; otherwise
// its argument list is spawned as a program. Both kinds send their output to the job's log, whose
// first line explains a failure. The first failure stops the remaining children and is thrown to
// the caller.
extern char** environ;

namespace korva_sim {

namespace {

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

pid_t start(const Job& job) {
    // The forked child inherits a copy of the stdio buffers, so text still pending here would be
    // written a second time by the child's own flush.
    std::fflush(nullptr);
    if (job.work) {
        pid_t pid = ::fork();
        if (pid < 0) {
            throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
        }
        if (pid == 0) {
            // Failure is assumed until work returns, so either catch below leaves the child with
            // status 2.
            int status = 2;
            int fd = ::open(job.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            try {
                job.work();
                status = 0;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "%s: run failed\n", job.label.c_str());
            }
            // _exit skips the exit handlers inherited from the parent, but also the stdio flush,
            // so the log's last text has to be written out first.
            std::fflush(nullptr);
            ::_exit(status);
        }
        return pid;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, job.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The actions run in the order added: descriptor 1 must already be the log when 2 becomes a
    // copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The pointers borrow the strings in job.argv, and the array must end with a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : job.argv) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        throw std::runtime_error(job.argv[0] + ": cannot start: " + std::strerror(err));
    }
    return pid;
}

}  // namespace

void run_jobs(const std::vector<Job>& jobs, int parallel, Progress& progress) {
    // Maps each live child to its index in jobs. With three jobs and parallel 2, jobs 0 and 1
    // start at once and job 2 waits until one of them is reaped.
    std::map<pid_t, std::size_t> running;
    std::size_t next = 0;
    std::string failure;
    // Every child is signalled before the first wait, so they shut down side by side and not one
    // after another.
    auto stop_all = [&running] {
        for (const auto& [pid, index] : running) {
            ::kill(pid, SIGTERM);
        }
        for (const auto& [pid, index] : running) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        running.clear();
    };
    while (next < jobs.size() || !running.empty()) {
        while (failure.empty() && next < jobs.size() &&
               static_cast<int>(running.size()) < parallel) {
            try {
                running[start(jobs[next])] = next;
            } catch (const std::exception&) {
                stop_all();
                throw;
            }
            next++;
        }
        if (running.empty()) {
            break;
        }
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        auto it = running.find(pid);
        if (it == running.end()) {
            continue;
        }
        const Job& job = jobs[it->second];
        // Removed before any failure handling, so that stop_all does not signal or wait for a
        // child already reaped. job refers into jobs, not the map, and stays valid.
        running.erase(it);
        // A child killed by a signal counts as failed, like one with a nonzero status.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            progress.step(job.label);
            continue;
        }
        std::string line = first_line(job.log);
        if (job.work) {
            failure = line.empty() ? job.label + ": run failed" : line;
        } else {
            failure = job.argv[0] + " failed on " + job.label + (line.empty() ? "" : ": " + line);
        }
        stop_all();
        break;
    }
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
}

Progress::Progress(std::string what, int total)
    : what_(std::move(what)), total_(total), tty_(::isatty(2) == 1) {}

void Progress::step(const std::string& label) {
    done_++;
    if (tty_) {
        constexpr int kWidth = 30;
        // Integer division rounds down: 3 of 8 gives 3 * 30 / 8 = 11 marks and 19 dots. A total of
        // zero draws a full bar.
        int filled = total_ > 0 ? std::min(done_, total_) * kWidth / total_ : kWidth;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(kWidth - filled), '.');
        // The carriage return redraws the same line, and padding the label to 28 columns covers
        // what a longer one left behind.
        std::fprintf(stderr, "\rkorva_sim: %s [%s] %2d/%d %-28s", what_.c_str(), bar.c_str(), done_,
                     total_, label.c_str());
        drawn_ = true;
    } else {
        std::fprintf(stderr, "korva_sim: %s %d/%d %s\n", what_.c_str(), done_, total_,
                     label.c_str());
    }
    std::fflush(stderr);
}

void Progress::finish(bool keep) {
    if (tty_ && drawn_) {
        std::fputs(keep ? "\n" : "\r\033[K", stderr);
        drawn_ = false;
    }
}

int cpu_count() {
    // The affinity mask counts the processors this process may use, which can be fewer than are
    // online. The online count is the fallback, and the result is at least 1.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace korva_sim
