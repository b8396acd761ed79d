// The board model driven by altered copies of the records: what the interrupt slots, the
// priorities and the pin table decide. Host code only; the board is reset before each case
// and hardware time is let run from the test (no firmware context).
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <vector>

#include "board_sim/board_test_hooks.h"
#include "common_data.h"
#include "hal_data.h"
#include "vector_data.h"

namespace {

using Links = std::array<elc_event_t, BSP_ICU_VECTOR_MAX_ENTRIES>;
using PinTable = std::array<ioport_pin_cfg_t, BSP_PIN_COUNT>;

constexpr board_sim::ns_t kMs = 1'000'000;

std::vector<std::string> g_trace;
std::vector<std::string> g_events;
agt_instance_ctrl_t g_test_agt_ctrl;
timer_cfg_t g_test_agt_cfg;
sci_uart_instance_ctrl_t g_test_uart_ctrl;
uart_cfg_t g_test_uart_cfg;
bool g_write_in_tick = false;

void test_tick(timer_callback_args_t*) {
    g_trace.push_back("tick<");
    if (g_write_in_tick) {
        const uint8_t byte = 'x';
        R_SCI_UART_Write(&g_test_uart_ctrl, &byte, 1);
    }
    g_trace.push_back(">tick");
}

void test_uart(uart_callback_args_t* p_args) {
    if (p_args->event == UART_EVENT_TX_DATA_EMPTY) {
        g_trace.push_back("uart");
    }
}

class Board : public ::testing::Test {
  protected:
    void SetUp() override {
        board_sim::test::reset_for_test();
        g_trace.clear();
        g_events.clear();
        g_write_in_tick = false;
        board_sim::set_event_sink(
            [](board_sim::ns_t, std::string_view name, std::string_view value) {
                g_events.push_back(std::string(name) + " " + std::string(value));
            });
        g_test_agt_ctrl = {};
        g_test_agt_cfg = g_agt0_cfg;
        g_test_agt_cfg.p_callback = test_tick;
        g_test_uart_ctrl = {};
        g_test_uart_cfg = g_uart9_cfg;
        g_test_uart_cfg.p_callback = test_uart;
    }

    static Links generated_links() {
        Links links{};
        std::copy(std::begin(g_interrupt_event_link_select),
                  std::end(g_interrupt_event_link_select), links.begin());
        return links;
    }

    static PinTable generated_pins() {
        PinTable pins{};
        std::copy(g_bsp_pin_cfg_data, g_bsp_pin_cfg_data + BSP_PIN_COUNT, pins.begin());
        return pins;
    }

    static void apply_pins(const PinTable& pins) {
        static ioport_instance_ctrl_t ctrl;
        static ioport_cfg_t cfg;
        ctrl = {};
        cfg = {BSP_PIN_COUNT, pins.data()};
        ASSERT_EQ(R_IOPORT_Open(&ctrl, &cfg), FSP_SUCCESS);
    }

    static int ticks() {
        return static_cast<int>(std::count(g_trace.begin(), g_trace.end(), "tick<"));
    }

    static bool logged(const std::string& line) {
        return std::find(g_events.begin(), g_events.end(), line) != g_events.end();
    }
};

// The timer's callback is reached only through a slot that is linked to its event, enabled
// by its driver and given the timer's handler.
TEST_F(Board, TimerReachedOnlyThroughItsSlot) {
    struct Case {
        const char* what;
        int link_slot;  // the slot linked to the timer's event (-1: none)
        IRQn_Type cycle_end_irq;
        int ticks;
        const char* fault;
    };
    const Case cases[] = {
        {"generated tables", 8, 8, 2, nullptr},
        {"slot 8 not linked", -1, 8, 0, nullptr},
        {"driver enables slot 7 instead", 8, 7, 0, nullptr},
        {"event linked to slot 9, which has no handler", 9, 9, 0, "fault no-handler-slot-9"},
        {"event linked to a console slot", 4, 4, 0, nullptr},
    };
    for (const Case& c : cases) {
        SetUp();
        Links links = generated_links();
        links[8] = ELC_EVENT_NONE;
        if (c.link_slot >= 0) {
            links[static_cast<std::size_t>(c.link_slot)] = ELC_EVENT_AGT0_INT;
        }
        board_sim::runner::link_events(links.data());
        g_test_agt_cfg.cycle_end_irq = c.cycle_end_irq;
        R_AGT_Open(&g_test_agt_ctrl, &g_test_agt_cfg);
        R_AGT_Start(&g_test_agt_ctrl);
        board_sim::runner::run_hardware_until(120 * kMs);
        EXPECT_EQ(ticks(), c.ticks) << c.what;
        if (c.fault != nullptr) {
            EXPECT_TRUE(logged(c.fault)) << c.what;
        }
    }
}

// Slots pending at once run most urgent first, equal priorities lower slot first; a disabled
// slot does not run. The slots have no handler, so each run leaves its mark in the events log.
TEST_F(Board, PendingSlotsRunMostUrgentFirst) {
    Links links{};
    for (const int slot : {20, 21, 22, 70, 95}) {
        links[static_cast<std::size_t>(slot)] = ELC_EVENT_ADC0_SCAN_END;
    }
    board_sim::runner::link_events(links.data());
    g_events.clear();
    board_sim::runner::irq_enable(95, 3, nullptr);
    board_sim::runner::irq_enable(20, 5, nullptr);
    board_sim::runner::irq_enable(70, 3, nullptr);
    board_sim::runner::irq_enable(21, 3, nullptr);
    // Slot 22 stays disabled.
    board_sim::runner::raise_event(ELC_EVENT_ADC0_SCAN_END);
    board_sim::runner::run_hardware_until(kMs);
    EXPECT_EQ(g_events,
              (std::vector<std::string>{"fault no-handler-slot-21", "fault no-handler-slot-70",
                                        "fault no-handler-slot-95", "fault no-handler-slot-20"}));
}

// The console's interrupt preempts the timer's only while its priority is more urgent.
TEST_F(Board, PrioritiesDecideNesting) {
    struct Case {
        std::uint8_t uart_ipl;
        std::uint8_t timer_ipl;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {10, 14, {"tick<", "uart", ">tick"}},
        {15, 14, {"tick<", ">tick", "uart"}},
        {10, 5, {"tick<", ">tick", "uart"}},
        {14, 14, {"tick<", ">tick", "uart"}},
    };
    for (const Case& c : cases) {
        SetUp();
        board_sim::runner::link_events(g_interrupt_event_link_select);
        apply_pins(generated_pins());
        g_test_uart_cfg.txi_ipl = c.uart_ipl;
        g_test_agt_cfg.cycle_end_ipl = c.timer_ipl;
        R_SCI_UART_Open(&g_test_uart_ctrl, &g_test_uart_cfg);
        R_AGT_Open(&g_test_agt_ctrl, &g_test_agt_cfg);
        R_AGT_Start(&g_test_agt_ctrl);
        g_write_in_tick = true;
        board_sim::runner::run_hardware_until(60 * kMs);
        EXPECT_EQ(g_trace, c.trace) << "uart " << int{c.uart_ipl} << ", timer " << int{c.timer_ipl};
    }
}

// The console line carries bytes only over pins the table gave the SCI function: transmit
// data on P109 (entry 4), receive data on P110 (entry 5).
TEST_F(Board, ConsoleNeedsItsPins) {
    struct Case {
        const char* what;
        int entry;  // -1: the generated table
        uint32_t cfg;
        bool sent;
        bool received;
    };
    const Case cases[] = {
        {"generated table", -1, 0, true, true},
        {"P109 a general port", 4, 0, false, true},
        {"P109 given the SSI function", 4, IOPORT_CFG_PERIPHERAL_PIN | IOPORT_PERIPHERAL_SSI, false,
         true},
        {"P110 a general port", 5, 0, true, false},
        {"P110 analog", 5, IOPORT_CFG_ANALOG_ENABLE, true, false},
    };
    for (const Case& c : cases) {
        SetUp();
        std::string line;
        board_sim::set_console_sink([&line](std::uint8_t b) { line += static_cast<char>(b); });
        board_sim::runner::link_events(g_interrupt_event_link_select);
        PinTable pins = generated_pins();
        if (c.entry >= 0) {
            pins[static_cast<std::size_t>(c.entry)].pin_cfg = c.cfg;
        }
        apply_pins(pins);
        R_SCI_UART_Open(&g_test_uart_ctrl, &g_test_uart_cfg);
        uint8_t received = 0;
        R_SCI_UART_Read(&g_test_uart_ctrl, &received, 1);
        const uint8_t byte = 'A';
        R_SCI_UART_Write(&g_test_uart_ctrl, &byte, 1);
        board_sim::schedule_console_input(1 * kMs, "z");
        board_sim::runner::run_hardware_until(5 * kMs);
        EXPECT_EQ(line, c.sent ? "A" : "") << c.what;
        EXPECT_EQ(received, c.received ? 'z' : 0) << c.what;
    }
    board_sim::set_console_sink(nullptr);
}

// The stream moves only with its clock pins (P400, P403, P404: entries 7 to 9) and carries
// data each way only over its data pin (P405 out, P406 in: entries 10 and 11).
TEST_F(Board, StreamNeedsItsPins) {
    struct Case {
        const char* what;
        int entry;
        std::uint64_t frames;
        bool out_heard;
        bool in_received;
    };
    const Case cases[] = {
        {"generated table", -1, 32, true, true},      {"P400 a general port", 7, 0, false, false},
        {"P403 a general port", 8, 0, false, false},  {"P404 a general port", 9, 0, false, false},
        {"P405 a general port", 10, 32, false, true}, {"P406 a general port", 11, 32, true, false},
    };
    for (const Case& c : cases) {
        SetUp();
        bool heard = false;
        board_sim::set_audio(
            [](std::uint64_t, std::span<std::int32_t> frames) {
                for (std::size_t w = 0; w < frames.size(); w += 2) {
                    frames[w] = 0x123456;
                }
            },
            [&heard](std::uint64_t, std::span<const std::int32_t> frames) {
                for (std::size_t w = 0; w < frames.size(); w += 2) {
                    heard = heard || frames[w] != 0;
                }
            });
        board_sim::runner::link_events(g_interrupt_event_link_select);
        PinTable pins = generated_pins();
        if (c.entry >= 0) {
            pins[static_cast<std::size_t>(c.entry)].pin_cfg = 0;
        }
        apply_pins(pins);
        ssi_instance_ctrl_t ctrl{};
        i2s_cfg_t cfg = g_i2s0_cfg;
        cfg.p_callback = nullptr;
        ASSERT_EQ(R_SSI_Open(&ctrl, &cfg), FSP_SUCCESS) << c.what;
        std::array<std::int32_t, 64> tx;
        tx.fill(0x00654321);
        std::array<std::int32_t, 64> rx{};
        R_SSI_WriteRead(&ctrl, tx.data(), rx.data(), 256);
        board_sim::runner::run_hardware_until(2 * kMs);
        EXPECT_EQ(board_sim::frames_clocked(), c.frames) << c.what;
        EXPECT_EQ(heard, c.out_heard) << c.what;
        EXPECT_EQ(rx[0] == 0x123456, c.in_received) << c.what;
    }
    board_sim::set_audio(nullptr, nullptr);
}

}  // namespace
