// The pin table as the ports model keeps it, for the models whose signals reach the board only
// through the pins the table gave them (SSI, UART). This is how models talk to each other:
// the ports model answers, the others ask; none touches another's state.
//
// Contexts: host code of the models.
#pragma once

#include <cstdint>

#include "platform_api.h"

namespace board_sim::models {

// Whether the pin table made a pin a peripheral pin with the given function select.
bool pin_has_peripheral(bsp_io_port_pin_t pin, std::uint32_t psel);

}  // namespace board_sim::models
