// The console module on its own: transmit and receive rings, CR LF output and the decimal
// number routines, called directly with the UART driver on the board model (not powered on,
// so no interrupt comes by itself: transmit-complete and receive-complete events are handed
// to sci9_callback here). Each driver call costs the board's simulated driver-call time, which
// is how the tests see whether the module called the driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "board_sim/board.h"
#include "sci.h"

namespace {

constexpr board_sim::ns_t kDriverCallNs = board_sim::Options{}.driver_call_cost_ns;

class ConsoleRing : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool opened = false;
        if (!opened) {
            sci_init();
            opened = true;
        }
        // Back to the module's reset state: both rings empty, nothing in flight.
        g_sci_send_buf_index1 = 0;
        g_sci_send_buf_index2 = 0;
        g_sci_send_flag = false;
        g_sci_recv_buf_index1 = 0;
        g_sci_recv_buf_index2 = 0;
        mark_ = board_sim::now();
    }

    // Driver calls the module made since the last look.
    int driver_calls() {
        board_sim::ns_t elapsed = board_sim::now() - mark_;
        mark_ = board_sim::now();
        return static_cast<int>(elapsed / kDriverCallNs);
    }

    static void event(uart_event_t e) {
        uart_callback_args_t args{};
        args.channel = 9;
        args.event = e;
        sci9_callback(&args);
    }

    static void receive(uint8_t byte) {
        g_sci_recv_data = byte;
        event(UART_EVENT_RX_COMPLETE);
    }

    static int pending() {
        return (g_sci_send_buf_index1 - g_sci_send_buf_index2 + SCI_SEND_BUF_SIZE) %
               SCI_SEND_BUF_SIZE;
    }

    // The bytes queued behind the one in flight.
    static std::string queued() {
        std::string bytes;
        for (uint16_t i = g_sci_send_buf_index2; i != g_sci_send_buf_index1;) {
            i = static_cast<uint16_t>((i + 1) % SCI_SEND_BUF_SIZE);
            bytes += static_cast<char>(g_sci_send_buf[i]);
        }
        return bytes;
    }

    board_sim::ns_t mark_ = 0;
};

TEST_F(ConsoleRing, FullTransmitRingDropsFurtherBytesAndDrainsInOrder) {
    sci_write_char('A');
    EXPECT_EQ(driver_calls(), 1);  // handed to the driver at once
    EXPECT_EQ(g_sci_send_data, 'A');
    EXPECT_TRUE(g_sci_send_flag);

    auto byte_of = [](int i) { return static_cast<uint8_t>(i * 7 + 1); };
    for (int i = 0; i < SCI_SEND_BUF_SIZE - 1; i++) {
        sci_write_char(byte_of(i));
    }
    EXPECT_EQ(pending(), SCI_SEND_BUF_SIZE - 1);
    const uint16_t last = g_sci_send_buf_index1;
    const uint8_t last_byte = g_sci_send_buf[last];
    sci_write_char(0x55);  // no room: discarded
    EXPECT_EQ(g_sci_send_buf_index1, last);
    EXPECT_EQ(g_sci_send_buf[last], last_byte);
    EXPECT_EQ(driver_calls(), 0);  // while a byte is in flight the driver is never called

    for (int i = 0; i < SCI_SEND_BUF_SIZE - 1; i++) {
        event(UART_EVENT_TX_COMPLETE);
        ASSERT_EQ(driver_calls(), 1) << "byte " << i;
        ASSERT_EQ(g_sci_send_data, byte_of(i)) << "byte " << i;
        ASSERT_TRUE(g_sci_send_flag);
    }
    event(UART_EVENT_TX_COMPLETE);  // ring empty: the transmitter goes idle
    EXPECT_EQ(driver_calls(), 0);
    EXPECT_FALSE(g_sci_send_flag);

    sci_write_char('B');  // idle again: straight to the driver
    EXPECT_EQ(driver_calls(), 1);
    EXPECT_EQ(g_sci_send_data, 'B');
}

TEST_F(ConsoleRing, ReceiveOverflowDropsTheOldestByte) {
    for (int b = 1; b <= 32; b++) {
        receive(static_cast<uint8_t>(b));
        EXPECT_EQ(driver_calls(), 1);  // the read is re-armed after every byte
    }
    for (int b = 2; b <= 32; b++) {
        EXPECT_EQ(sci_read_char(), b);
    }
    EXPECT_EQ(sci_read_char(), SCI_NO_DATA);
}

TEST_F(ConsoleRing, EmptyRingAndReceived0xFFBothRead255) {
    g_sci_recv_buf_index1 = 5;
    g_sci_recv_buf_index2 = 5;
    EXPECT_EQ(sci_read_char(), 255);
    EXPECT_EQ(g_sci_recv_buf_index2, 5);  // nothing changes

    receive(0xFF);
    receive('k');
    EXPECT_EQ(sci_read_char(), 255);
    EXPECT_EQ(sci_read_char(), 'k');
    EXPECT_EQ(sci_read_char(), 255);
}

TEST_F(ConsoleRing, OtherEventsChangeNothing) {
    sci_write_char('A');
    sci_write_char('B');
    receive('r');
    driver_calls();
    for (uart_event_t e :
         {UART_EVENT_TX_DATA_EMPTY, UART_EVENT_RX_CHAR, UART_EVENT_ERR_PARITY,
          UART_EVENT_ERR_FRAMING, UART_EVENT_ERR_OVERFLOW, UART_EVENT_BREAK_DETECT,
          static_cast<uart_event_t>(UART_EVENT_ERR_PARITY | UART_EVENT_ERR_FRAMING)}) {
        g_sci_recv_data = 'x';
        event(e);
        EXPECT_EQ(driver_calls(), 0) << e;
        EXPECT_EQ(g_sci_send_data, 'A') << e;
        EXPECT_EQ(queued(), "B") << e;
        EXPECT_EQ(g_sci_recv_buf_index1, 1) << e;
    }
    EXPECT_EQ(sci_read_char(), 'r');
    EXPECT_EQ(sci_read_char(), 255);
}

// The transmitter counts as busy here, so every byte written stays in the ring to be read back.
class ConsoleOutput : public ConsoleRing {
  protected:
    void SetUp() override {
        ConsoleRing::SetUp();
        g_sci_send_flag = true;
    }
};

TEST_F(ConsoleOutput, LineFeedsGoOutAsCrLf) {
    const struct {
        const char* text;
        std::string wire;
    } cases[] = {
        {"\n", "\r\n"},
        {"a\r\nb", "a\r\r\nb"},
        {"", ""},
        {"x\n\ny", "x\r\n\r\ny"},
        {"\rno line feed\t", "\rno line feed\t"},
    };
    for (const auto& c : cases) {
        SetUp();
        sci_write_str(c.text);
        EXPECT_EQ(queued(), c.wire) << "text '" << c.text << "'";
    }
}

TEST_F(ConsoleOutput, NumbersInDecimal) {
    const struct {
        int width;  // 8, 16 or 32 for the unsigned routines, -16 for the signed one
        int64_t value;
        const char* digits;
    } cases[] = {
        {8, 0, "0"},
        {8, 9, "9"},
        {8, 10, "10"},
        {8, 99, "99"},
        {8, 100, "100"},
        {8, 255, "255"},
        {16, 0, "0"},
        {16, 9, "9"},
        {16, 10, "10"},
        {16, 4095, "4095"},
        {16, 9999, "9999"},
        {16, 10000, "10000"},
        {16, 65535, "65535"},
        {32, 0, "0"},
        {32, 100, "100"},
        {32, 999999999, "999999999"},
        {32, 1000000000, "1000000000"},
        {32, 4294967295, "4294967295"},
        {-16, 0, "0"},
        {-16, 100, "100"},
        {-16, -1, "-1"},
        {-16, -100, "-100"},
        {-16, 32767, "32767"},
        {-16, -32768, "-32768"},
    };
    for (const auto& c : cases) {
        SetUp();
        switch (c.width) {
            case 8:
                sci_write_uint8(static_cast<uint8_t>(c.value));
                break;
            case 16:
                sci_write_uint16(static_cast<uint16_t>(c.value));
                break;
            case 32:
                sci_write_uint32(static_cast<uint32_t>(c.value));
                break;
            default:
                sci_write_int16(static_cast<int16_t>(c.value));
                break;
        }
        EXPECT_EQ(queued(), c.digits) << "width " << c.width << " value " << c.value;
    }
}

}  // namespace
