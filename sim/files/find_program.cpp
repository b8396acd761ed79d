// Finding a program on PATH.
#include "korva_sim/files/find_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace korva_sim {

// Tries the PATH entries in order until one holds a regular file that may be executed.
bool program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH acts as one empty entry, so only the current folder is searched.
    std::string_view rest = path != nullptr ? path : "";
    while (true) {
        std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        // A directory can pass X_OK too, hence the regular-file test.
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(file.c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace korva_sim
