// Helpers for tests that run the korva_sim program as a subprocess: running it with a list of
// arguments, reading the files it wrote, and the start-up text the firmware prints.
#pragma once

#include <string>
#include <vector>

#include "run_sim.h"

namespace korva_test {

// Everything the firmware writes on the console from power-up to its first prompt, as it
// goes out on the line (every line feed preceded by a carriage return).
extern const std::string kStartupText;

// Runs korva_sim with args; returns its exit status (-1 if it did not exit normally).
int run_sim(const std::vector<std::string>& args);
// A fresh path in the test's temporary directory.
std::string temp_path(const std::string& name);
// TEXT for --type that stands for exactly these bytes (every byte as \xHH).
std::string type_escape(const std::string& bytes);

}  // namespace korva_test
