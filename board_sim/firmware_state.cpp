// What the simulator shows of the firmware's state: its mode, its parameters and the names
// of its modes, read from the firmware's own variables and mode table.
#include <iterator>
#include <string_view>

#include "board_sim/board.h"
#include "hal_entry.h"     // g_modes
#include "korva_shared.h"  // g_sw_state, g_ad_val

namespace board_sim {

namespace {

// A mode's message reads "\nOperation mode(N) -> Name\n": the name is what follows the arrow,
// up to the line's end.
constexpr std::string_view name_in_message(std::string_view message) {
    constexpr std::string_view kArrow = "-> ";
    const std::size_t at = message.find(kArrow);
    if (at == std::string_view::npos) {
        return message;
    }
    std::string_view name = message.substr(at + kArrow.size());
    return name.substr(0, name.find('\n'));
}
static_assert(name_in_message("\nOperation mode(9) -> Radio_voice\n") == "Radio_voice");

}  // namespace

std::uint32_t mode() {
    return g_sw_state;
}

std::uint16_t parameter(std::uint32_t i) {
    return i < std::size(g_ad_val) ? g_ad_val[i] : 0;
}

std::uint32_t mode_count() {
    return KORVA_MODE_COUNT;
}

std::string_view mode_name(std::uint32_t m) {
    return m < KORVA_MODE_COUNT ? name_in_message(g_modes[m].message) : std::string_view("?");
}

}  // namespace board_sim
