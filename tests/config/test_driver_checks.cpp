// The drivers' argument checks on the simulated board, which every board makes alike
// (board_common/driver_checks.h): an Open without its instance, configuration or extension,
// or of an open instance; console transfers and codec hand-overs on an instance other than
// the open one, without buffers, of a length the driver cannot take, or while the previous
// one is still running; and where a scripted stream fault comes among them. Host code only;
// the board is reset before each test and hardware time is let run from the test.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "board_sim/board_test_hooks.h"
#include "common_data.h"
#include "hal_data.h"
#include "vector_data.h"

namespace {

constexpr board_sim::ns_t kUs = 1'000;

class DriverChecks : public testing::Test {
  protected:
    void SetUp() override {
        board_sim::test::reset_for_test();
        board_sim::runner::link_events(g_interrupt_event_link_select);
        static ioport_instance_ctrl_t ports;
        ports = {};
        ASSERT_EQ(R_IOPORT_Open(&ports, &g_bsp_pin_cfg), FSP_SUCCESS);
        uart_cfg_ = g_uart9_cfg;
        uart_cfg_.p_callback = nullptr;
        ssi_cfg_ = g_i2s0_cfg;
        ssi_cfg_.p_callback = nullptr;
    }

    sci_uart_instance_ctrl_t uart_{};
    sci_uart_instance_ctrl_t other_uart_{};
    uart_cfg_t uart_cfg_{};
    ssi_instance_ctrl_t ssi_{};
    ssi_instance_ctrl_t other_ssi_{};
    i2s_cfg_t ssi_cfg_{};
    std::array<std::uint8_t, 4> bytes_{'a', 'b', 'c', 'd'};
    std::array<std::int32_t, 64> tx_{};
    std::array<std::int32_t, 64> rx_{};
};

TEST_F(DriverChecks, OpenNeedsItsInstanceConfigurationAndExtensionOnce) {
    uart_cfg_t no_extension = uart_cfg_;
    no_extension.p_extend = nullptr;
    EXPECT_EQ(R_SCI_UART_Open(nullptr, &uart_cfg_), FSP_ERR_ASSERTION);
    EXPECT_EQ(R_SCI_UART_Open(&uart_, nullptr), FSP_ERR_ASSERTION);
    EXPECT_EQ(R_SCI_UART_Open(&uart_, &no_extension), FSP_ERR_ASSERTION);
    EXPECT_EQ(R_SCI_UART_Open(&uart_, &uart_cfg_), FSP_SUCCESS);
    EXPECT_EQ(R_SCI_UART_Open(&uart_, &uart_cfg_), FSP_ERR_ALREADY_OPEN);

    i2s_cfg_t ssi_no_extension = ssi_cfg_;
    ssi_no_extension.p_extend = nullptr;
    EXPECT_EQ(R_SSI_Open(nullptr, &ssi_cfg_), FSP_ERR_ASSERTION);
    EXPECT_EQ(R_SSI_Open(&ssi_, nullptr), FSP_ERR_ASSERTION);
    EXPECT_EQ(R_SSI_Open(&ssi_, &ssi_no_extension), FSP_ERR_ASSERTION);
    EXPECT_EQ(R_SSI_Open(&ssi_, &ssi_cfg_), FSP_SUCCESS);
    EXPECT_EQ(R_SSI_Open(&ssi_, &ssi_cfg_), FSP_ERR_ALREADY_OPEN);
}

TEST_F(DriverChecks, ConsoleTransfersCheckInstanceBufferLengthAndTheRunningOne) {
    std::uint8_t* in = bytes_.data();
    const std::uint8_t* out = bytes_.data();
    EXPECT_EQ(R_SCI_UART_Read(&uart_, in, 1), FSP_ERR_NOT_OPEN) << "before the Open";
    EXPECT_EQ(R_SCI_UART_Write(&uart_, out, 1), FSP_ERR_NOT_OPEN) << "before the Open";
    ASSERT_EQ(R_SCI_UART_Open(&uart_, &uart_cfg_), FSP_SUCCESS);
    struct Refusal {
        const char* what;
        sci_uart_instance_ctrl_t* ctrl;
        bool buffer;
        std::uint32_t bytes;
        fsp_err_t error;
    };
    const Refusal refusals[] = {
        {"no instance", nullptr, true, 1, FSP_ERR_NOT_OPEN},
        {"another instance", &other_uart_, true, 1, FSP_ERR_NOT_OPEN},
        {"no buffer", &uart_, false, 1, FSP_ERR_ASSERTION},
        {"no bytes", &uart_, true, 0, FSP_ERR_ASSERTION},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(R_SCI_UART_Read(r.ctrl, r.buffer ? in : nullptr, r.bytes), r.error) << r.what;
        EXPECT_EQ(R_SCI_UART_Write(r.ctrl, r.buffer ? out : nullptr, r.bytes), r.error) << r.what;
    }
    // The model sends one byte at a time, as the console writes them; a read takes any count.
    EXPECT_EQ(R_SCI_UART_Write(&uart_, out, 2), FSP_ERR_ASSERTION);
    EXPECT_EQ(R_SCI_UART_Read(&uart_, in, 2), FSP_SUCCESS);
    EXPECT_EQ(R_SCI_UART_Read(&uart_, in, 2), FSP_ERR_IN_USE) << "a read armed";
    EXPECT_EQ(R_SCI_UART_Write(&uart_, out, 1), FSP_SUCCESS);
    EXPECT_EQ(R_SCI_UART_Write(&uart_, out, 1), FSP_ERR_IN_USE) << "a byte on the line";
    board_sim::runner::run_hardware_until(board_sim::now() + 200 * kUs);
    EXPECT_EQ(R_SCI_UART_Write(&uart_, out, 1), FSP_SUCCESS) << "once the byte has gone";
}

TEST_F(DriverChecks, HandOversCheckInstanceBuffersFramesQueueAndStop) {
    std::int32_t* tx = tx_.data();
    std::int32_t* rx = rx_.data();
    EXPECT_EQ(R_SSI_WriteRead(&ssi_, tx, rx, 256), FSP_ERR_NOT_OPEN) << "before the Open";
    ASSERT_EQ(R_SSI_Open(&ssi_, &ssi_cfg_), FSP_SUCCESS);
    EXPECT_EQ(R_SSI_WriteRead(nullptr, tx, rx, 256), FSP_ERR_NOT_OPEN);
    EXPECT_EQ(R_SSI_WriteRead(&other_ssi_, tx, rx, 256), FSP_ERR_NOT_OPEN);
    EXPECT_EQ(R_SSI_WriteRead(&ssi_, nullptr, rx, 256), FSP_ERR_ASSERTION);
    EXPECT_EQ(R_SSI_WriteRead(&ssi_, tx, nullptr, 256), FSP_ERR_ASSERTION);
    EXPECT_EQ(R_SSI_WriteRead(&ssi_, tx, rx, 0), FSP_ERR_ASSERTION);
    EXPECT_EQ(R_SSI_WriteRead(&ssi_, tx, rx, 252), FSP_ERR_ASSERTION) << "half a frame";

    // A fault due at the next hand-over: a refused hand-over leaves it to the next valid one,
    // which it fails ahead of every check of the stream's state.
    board_sim::schedule_ssi_writeread_fault(board_sim::now());
    EXPECT_EQ(R_SSI_WriteRead(&ssi_, tx, nullptr, 256), FSP_ERR_ASSERTION);
    EXPECT_EQ(R_SSI_WriteRead(&ssi_, tx, rx, 256), FSP_ERR_UNDERFLOW) << "the fault";
    EXPECT_EQ(R_SSI_WriteRead(&ssi_, tx, rx, 256), FSP_SUCCESS) << "starts the stream";
    EXPECT_EQ(R_SSI_WriteRead(&ssi_, tx, rx, 256), FSP_SUCCESS) << "queued behind it";
    EXPECT_EQ(R_SSI_WriteRead(&ssi_, tx, rx, 256), FSP_ERR_IN_USE) << "a pair already queued";
    board_sim::schedule_ssi_writeread_fault(board_sim::now());
    EXPECT_EQ(R_SSI_WriteRead(&ssi_, tx, rx, 256), FSP_ERR_UNDERFLOW) << "the fault comes first";

    const board_sim::ns_t stop = board_sim::now() + 50 * kUs;
    board_sim::schedule_ssi_stop(stop);
    board_sim::runner::run_hardware_until(stop);
    EXPECT_EQ(R_SSI_WriteRead(&ssi_, tx, rx, 256), FSP_ERR_UNDERFLOW) << "while stopping";
    board_sim::runner::run_hardware_until(stop + 100 * kUs);
    EXPECT_EQ(R_SSI_WriteRead(&ssi_, tx, rx, 256), FSP_SUCCESS) << "once idle, restarts";
}

}  // namespace
