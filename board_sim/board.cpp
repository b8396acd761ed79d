// The simulated board's assembly (board.h): what joins the runner (runner/) and the
// peripheral models (models/): power-on with the models' reset, a run up to a frame count of
// the codec, and the whole board's reset for tests (board_test_hooks.h). Every other function
// of the interface is the runner's or a model's own.
//
// Contexts: see board.h.
#include "board_sim/board.h"

#include "board_sim/board_test_hooks.h"
#include "board_sim/models/models.h"
#include "board_sim/runner/control.h"

namespace board_sim {

void power_on() {
    // The models' reset is passed as a function, not called here, so the runner decides when it
    // happens.
    runner::power_on(models::reset_all);
}

bool run_until_frames(std::uint64_t frames, ns_t t) {
    if (models::frames_clocked() < frames) {
        runner::run_until(t, [frames] { return models::frames_clocked() >= frames; });
    }
    return models::frames_clocked() >= frames;
}

// ---- Test hooks ----------------------------------------------------------------------------

void test::reset_for_test() {
    runner::reset_for_test();
    models::reset_all();
    models::uart_reset_terminal();
}

}  // namespace board_sim
