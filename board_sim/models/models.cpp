// The models' reset at power-on, in the order the board's peripherals come out of reset.
//
// Contexts: see models.h.
#include "board_sim/models/models.h"

namespace board_sim::models {

void reset_all() {
    ports_reset();
    uart_reset();
    ssi_reset();
    agt_reset();
}

}  // namespace board_sim::models
