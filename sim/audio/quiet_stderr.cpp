// Standard error pointed at /dev/null for the libraries' diagnostics (see quiet_stderr.h).
#include "korva_sim/audio/quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace korva_sim {

namespace {

std::mutex g_mutex;
int g_scopes = 0;  // QuietStderr objects alive
int g_saved = -1;  // standard error while they are

}  // namespace

QuietStderr::QuietStderr() {
    const std::lock_guard lock(g_mutex);
    if (g_scopes++ > 0) {
        return;
    }
    std::fflush(stderr);
    g_saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (g_saved >= 0 && null >= 0) {
        ::dup2(null, STDERR_FILENO);
    }
    if (null >= 0) {
        ::close(null);
    }
}

QuietStderr::~QuietStderr() {
    const std::lock_guard lock(g_mutex);
    if (--g_scopes > 0) {
        return;
    }
    std::fflush(stderr);
    if (g_saved >= 0) {
        ::dup2(g_saved, STDERR_FILENO);
        ::close(g_saved);
        g_saved = -1;
    }
}

}  // namespace korva_sim
