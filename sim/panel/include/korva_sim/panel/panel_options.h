// The front panel's options (--panel, --panel-bind, --site): what a run's kind carries of the
// panel without the server behind it (panel_run.h).
//
// Contexts: host code of the simulator program, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace korva_sim {

struct PanelOptions {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 8080;
    std::string site;  // a folder of static files served beside the panel (--site), or empty
};

}  // namespace korva_sim
