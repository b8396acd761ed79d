// Standard error pointed at /dev/null for the libraries' diagnostics (see quiet_stderr.h).
#include "korva_sim/audio/quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "korva_sim/core/unique_fd.h"

namespace korva_sim {

namespace {

std::mutex g_mutex;
int g_scopes = 0;  // QuietStderr objects alive
UniqueFd g_saved;  // standard error while they are

}  // namespace

QuietStderr::QuietStderr() {
    const std::lock_guard lock(g_mutex);
    if (g_scopes++ > 0) {
        return;
    }
    std::fflush(stderr);
    g_saved.reset(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    const UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (g_saved && null) {
        ::dup2(null.get(), STDERR_FILENO);
    }
}

QuietStderr::~QuietStderr() {
    const std::lock_guard lock(g_mutex);
    if (--g_scopes > 0) {
        return;
    }
    std::fflush(stderr);
    if (g_saved) {
        ::dup2(g_saved.get(), STDERR_FILENO);
        g_saved.reset();
    }
}

}  // namespace korva_sim
