// Whether a program can be started by name, as the shell would find it.
//
// Contexts: any thread; reads the environment.
#pragma once

#include <string>

namespace korva_sim {

// Whether a directory on PATH holds an executable file `name` (an empty entry is the
// current folder).
bool program_on_path(const std::string& name);

}  // namespace korva_sim
