// A run with the front panel: the board paced to a clock, its console, LED, SW1, mode,
// parameters and audio shown on a page in the browser, and keys and SW1 taken from it.
// The run's own outputs are written as in any run; the page only watches and drives.
//
// Contexts: host code of the simulator program, on the board's thread. The taps are called
// from the board's sinks, inside run_until().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korva_sim/panel/panel_options.h"
#include "korva_sim/panel/panel_protocol.h"
#include "korva_sim/panel/panel_server.h"
#include "korva_sim/session/pacer.h"

namespace korva_sim {

class PanelRun {
  public:
    // Starts the server and prints the page's address on standard error.
    explicit PanelRun(const PanelOptions& options);

    // Taps of the board's outputs.
    void console(std::uint8_t byte);
    void event(ns_t t, std::string_view name, std::string_view value);
    // A span of the codec's frames, interleaved: clocked in (codes) and clocked out (words).
    void input(std::span<const std::int32_t> codes);
    void output(std::span<const std::int32_t> words);

    // Runs the powered-on board paced by `pacer` until `until` (without one, until a stop
    // signal, stop_signals.h; the run then ends normally), calling `after_each` after each
    // stretch of time. Commands from the pages are applied after each stretch (keys no faster
    // than the console line carries them, each page's in turn; SW1 changes at once), the state
    // sent once a slice.
    void run(std::optional<ns_t> until, Pacer& pacer, const std::function<void()>& after_each);

  private:
    void apply_commands();
    void publish();

    PanelServer server_;
    PanelState state_;
    ns_t line_free_at_ = 0;  // the end of the last key put on the console line
    std::vector<std::int16_t> in_;
    std::vector<std::int16_t> out_;
};

}  // namespace korva_sim
