// The kind of a run, decided once from the options: what paces it, what drives it and how it
// ends when --seconds does not say. Each kind carries what it alone needs (the device's
// options only in the kinds clocked by a device, the panel's only in the panel's kind); the
// questions every run asks of its kind are answered here and nowhere else.
//
// Contexts: host code of the simulator program, any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "korva_sim/panel/panel_options.h"
#include "korva_sim/session/live_options.h"

namespace korva_sim {

// How a run ends when --seconds is not given.
enum class Ending {
    kInputOrDefault,  // at the input file's length plus 1 s, the demo signal's run after 10 s
    kInputOrEnded,    // at the input file's length plus 1 s; without a file, when it is ended
    kWhenEnded,       // when the user quits or a stop signal ends it
};

namespace kind {

// As fast as it goes (the default).
struct Offline {
    static constexpr Ending kEnding = Ending::kInputOrDefault;
};
// The offline run paced to the wall clock (--realtime).
struct Realtime {
    static constexpr Ending kEnding = Ending::kInputOrDefault;
};
// The console on this terminal, paced to the wall clock (--interactive, or a run started by
// hand at a terminal with no work of its own).
struct Interactive {
    static constexpr Ending kEnding = Ending::kWhenEnded;
};
// Clocked by an audio device (--live); the console on this terminal when `interactive`.
struct Live {
    static constexpr Ending kEnding = Ending::kInputOrEnded;
    LiveOptions device;
    bool interactive = false;
};
// The front panel in the browser (--panel), paced to the wall clock, or by the device when
// `device` is set (--live --panel); the input plays in a loop.
struct Panel {
    static constexpr Ending kEnding = Ending::kWhenEnded;
    PanelOptions panel;
    std::optional<LiveOptions> device;
};
// Every mode from its own power-up, in child processes, and a page (--tour); each of its
// runs is an Offline one.
struct Tour {
    static constexpr Ending kEnding = Ending::kInputOrDefault;
    std::string dir;
    std::vector<std::string> type_args;  // the --type arguments as given, shown on the page
    bool traces = false;                 // --tour-traces: each mode's run also traced
};

}  // namespace kind

using RunKind = std::variant<kind::Offline, kind::Realtime, kind::Interactive, kind::Live,
                             kind::Panel, kind::Tour>;

// How a run of `kind` ends when --seconds is not given.
Ending ending_of(const RunKind& kind);

// Whether a run of `kind` is paced as it goes (everything but an offline run or a tour):
// its standard output then goes through the queue (stdout_queue.h).
bool is_paced(const RunKind& kind);

// The device's options of a kind clocked by an audio device, else nullptr.
const LiveOptions* device_of(const RunKind& kind);

// Whether the WAV file of a run of `kind` is sized for the run's planned length (--seconds, or
// the length its ending gives). A run whose console is on the terminal or on the panel is
// sized for any length.
bool sized_for_planned_length(const RunKind& kind);

}  // namespace korva_sim
