// Fuzz target: bytes on the console line while the firmware runs. One board is powered up
// for the whole process and every input is typed into it, one byte every 5 ms or so (the
// exact spacing varies with the byte, so keys land at different points of the main loop).
// No answer to a key takes 5 ms on the line at 115200 bit/s, so no ring overflows and the
// console transcript is fully determined by the keys: it is checked byte for byte against a
// model of the key commands, and after every input the parameters, the mode, the ring
// positions and the stream are checked too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "board_sim/board.h"
#include "korva.h"
#include "sci.h"

namespace {

using board_sim::ns_t;
constexpr ns_t kMs = 1'000'000;
constexpr std::size_t kMaxKeys = 256;
constexpr const char* MODE_NAMES[10] = {"Thru",    "Delay",      "Reverb",  "Distortion",
                                        "Wah",     "Tremolo",    "Vibrart", "Chorus",
                                        "Flanger", "Radio_voice"};

struct Model {
    int ad[3] = {2048, 2048, 2048};
    unsigned mode = 0;
};

struct Harness {
    std::string console;  // everything the firmware sent
    std::size_t checked = 0;
    ns_t stream_start = 0;
    Model model;
};

Harness& harness() {
    static Harness h;
    return h;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_console: %s\n", what);
        std::abort();
    }
}

// The CR LF the console puts before every LF.
std::string wire(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\n') {
            out += '\r';
        }
        out += ch;
    }
    return out;
}

// The console output the firmware owes for one received byte.
std::string expected_output(Model& m, std::uint8_t key) {
    static constexpr std::string_view kStepKeys = "qazwsxedcrfvtgbyhn";
    static constexpr int kSteps[6] = {-100, -10, -1, 100, 10, 1};
    std::string out;
    if (key >= '0' && key <= '9') {
        out += static_cast<char>(key);
        unsigned mode = key - '0';
        if (mode != m.mode) {
            m.mode = mode;
            out += wire("\nOperation mode(" + std::to_string(mode) + ") -> " + MODE_NAMES[mode] +
                        "\n\n>");
        }
    } else if (key == 'p') {
        out += 'p';
        out += wire("\nvolume(0, 1, 2) = (" + std::to_string(m.ad[0]) + ", " +
                    std::to_string(m.ad[1]) + ", " + std::to_string(m.ad[2]) +
                    ") sw = " + std::to_string(m.mode) + "\n\n>");
    } else if (std::size_t at = kStepKeys.find(static_cast<char>(key));
               at != std::string_view::npos) {
        int i = static_cast<int>(at / 6);
        int step = kSteps[at % 6];
        int sum = m.ad[i] + step;
        m.ad[i] = sum < 0 ? 0 : sum >= 4096 ? 4095 : sum;
        out += static_cast<char>(key);
        out += wire("\nvolume(" + std::to_string(i) + ") " + (step > 0 ? "+" : "") +
                    std::to_string(step) + " -> " + std::to_string(m.ad[i]) + "\n\n\n>");
    }
    return out;
}

void check_state() {
    Harness& h = harness();
    for (int i = 0; i < 3; ++i) {
        check(g_ad_val[i] <= 4095 && g_ad_val[i] == h.model.ad[i], "parameter");
    }
    check(g_sw_state == h.model.mode, "mode");
    int in = g_input_index;
    int out = g_output_index;
    check(in >= 0 && in < PCM_RING_LENGTH && out >= 0 && out < PCM_RING_LENGTH, "ring position");
    check((in - out + PCM_RING_LENGTH) % PCM_RING_LENGTH == 256, "ring distance");
    check(g_sci_send_buf_index1 < SCI_SEND_BUF_SIZE && g_sci_send_buf_index2 < SCI_SEND_BUF_SIZE,
          "transmit ring index");
    check(g_sci_recv_buf_index1 < SCI_RECV_BUF_SIZE && g_sci_recv_buf_index2 < SCI_RECV_BUF_SIZE,
          "receive ring index");
    // The stream never stopped: every frame period since the start has been clocked.
    ns_t elapsed = board_sim::now() - h.stream_start;
    std::uint64_t due = static_cast<std::uint64_t>(elapsed / 1000 * 48 / 1000);
    check(board_sim::frames_clocked() + 64 >= due, "stream");
}

void power_up_once() {
    static bool powered = false;
    if (powered) {
        return;
    }
    powered = true;
    board_sim::set_console_sink(
        [](std::uint8_t byte) { harness().console += static_cast<char>(byte); });
    board_sim::power_on();
    // How long the board has run in all, for the record of a fuzzing session.
    std::atexit([] {
        std::fprintf(stderr, "fuzz_console: %.1f s simulated\n",
                     static_cast<double>(board_sim::now()) / board_sim::kNsPerS);
    });
    board_sim::run_until(100 * kMs);
    Harness& h = harness();
    h.stream_start = 0;
    check(h.console.size() > 3 && h.console.compare(h.console.size() - 3, 3, "\r\n>") == 0,
          "start-up text");
    h.checked = h.console.size();
    check_state();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    power_up_once();
    Harness& h = harness();
    if (size > kMaxKeys) {
        size = kMaxKeys;
    }
    std::string expected;
    ns_t t = board_sim::now();
    for (std::size_t i = 0; i < size; ++i) {
        t += 5 * kMs + static_cast<ns_t>(data[i]) * 7919 % 1000;
        board_sim::schedule_console_input(t, std::string(1, static_cast<char>(data[i])));
        expected += expected_output(h.model, data[i]);
    }
    board_sim::run_until(t + 10 * kMs);
    check(h.console.size() - h.checked == expected.size() &&
              h.console.compare(h.checked, expected.size(), expected) == 0,
          "console transcript");
    h.checked = h.console.size();
    check_state();
    // Keep the transcript short over a long run.
    h.console.erase(0, h.checked);
    h.checked = 0;
    return 0;
}
