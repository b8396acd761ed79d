// Putting a finished tour in place: its files, made in a staging folder inside the tour's
// folder, are placed beside the page all at once at the end, or none of them. Both folders are
// reached by their descriptors only, so that whatever is done to their paths meanwhile (the
// tour's folder renamed and a link put in its place) changes nothing of where the files go.
//
// Contexts: host code of the simulator program, main thread.
#pragma once

#include <string>
#include <vector>

namespace korva_sim {

// Places `results` (names in the folder `stage`) in the folder `dir` (both descriptors), and
// takes out of `dir` the `pictures` this tour did not draw (an earlier tour's would not match
// the sound). Each result is exchanged with whatever is at its name in `dir` (a file, a link or
// a FIFO, never followed or opened; a replaced file's permissions kept), which thereby goes into
// `stage`; a folder at a name is an error. On a failure at any move, every move before it is
// undone, so that `dir` is exactly as it was, and std::runtime_error says in one line what
// failed, naming the file as `shown` (the folder as the user knows it) plus its name. The
// caller removes `stage` with what is left in it.
void publish_tour(int stage, int dir, const std::string& shown,
                  const std::vector<std::string>& results,
                  const std::vector<std::string>& pictures);

}  // namespace korva_sim
