// Putting a finished tour in place: its files, made in a staging folder inside the tour's
// folder, are placed beside the page all at once at the end, or none of them.
//
// Contexts: host code of the simulator program, main thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korva_sim {

// Places `results` (names in `stage`) in `dir` as outputs (output_file.h) and removes from
// `dir` the `pictures` this tour did not draw (an earlier tour's would not match the sound);
// the caller removes `stage` and what is left in it. Every destination is checked before the
// first file is placed: on a failure, std::runtime_error with a one-line message and `dir` as
// it was.
void publish_tour(const std::filesystem::path& stage, const std::filesystem::path& dir,
                  const std::vector<std::string>& results,
                  const std::vector<std::string>& pictures);

}  // namespace korva_sim
