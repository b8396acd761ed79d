// sci: console transport and number output.
#include "sci.h"

#include <atomic>

volatile uint8_t g_sci_send_buf[SCI_SEND_BUF_SIZE];
volatile uint16_t g_sci_send_buf_index1;
volatile uint16_t g_sci_send_buf_index2;
uint8_t g_sci_send_data;
volatile bool g_sci_send_flag;
volatile uint8_t g_sci_recv_buf[SCI_RECV_BUF_SIZE];
volatile uint16_t g_sci_recv_buf_index1;
volatile uint16_t g_sci_recv_buf_index2;
uint8_t g_sci_recv_data;

static const char hex_table_char[17] = "0123456789ABCDEF";

// Each index changes by one store of its already wrapped value, so the other context never
// sees it outside its ring.
//
// Hand-over between the main loop and the UART interrupt: the side that fills a ring stores
// the byte and then publishes the index (release fence before the store of the index); the
// side that empties it reads the index and then the byte (acquire fence after the load).
// The fences only keep the compiler from reordering those accesses (they emit no code); on
// the single core the interrupt sees the main loop's accesses in program order.
static uint16_t sci_send_next(uint16_t index) {
    return static_cast<uint16_t>(index + 1 >= SCI_SEND_BUF_SIZE ? 0 : index + 1);
}

static uint16_t sci_recv_next(uint16_t index) {
    return static_cast<uint16_t>(index + 1 > SCI_RECV_BUF_SIZE - 1 ? 0 : index + 1);
}

// Takes the next queued byte into the transmit cell. Called by the main loop only while the
// flag is clear (no byte in flight), and by the transmit-complete event while it is set.
static void sci_take_next_byte(void) {
    std::atomic_signal_fence(std::memory_order_acquire);
    uint16_t index = sci_send_next(g_sci_send_buf_index2);
    g_sci_send_buf_index2 = index;
    g_sci_send_data = g_sci_send_buf[index];
}

void sci_init(void) {
    R_SCI_UART_Open(&g_uart9_ctrl, &g_uart9_cfg);
    R_SCI_UART_Read(&g_uart9_ctrl, &g_sci_recv_data, 1);
}

void sci_write_char(uint8_t c) {
    uint16_t next = sci_send_next(g_sci_send_buf_index1);
    if (next == g_sci_send_buf_index2) {
        return;  // ring full: the byte is dropped
    }
    // Store the byte before publishing the index, and publish it before looking at the flag:
    // either the transmit-complete event sees the byte, or the flag is clear here.
    g_sci_send_buf[next] = c;
    std::atomic_signal_fence(std::memory_order_release);
    g_sci_send_buf_index1 = next;
    if (g_sci_send_flag) {
        return;
    }
    sci_take_next_byte();
    g_sci_send_flag = true;
    R_SCI_UART_Write(&g_uart9_ctrl, &g_sci_send_data, 1);
}

void sci_write_str(const char* str) {
    for (; *str != '\0'; str++) {
        if (*str == '\n') {
            sci_write_char('\r');
        }
        sci_write_char(static_cast<uint8_t>(*str));
    }
}

uint8_t sci_read_char(void) {
    if (g_sci_recv_buf_index1 == g_sci_recv_buf_index2) {
        return SCI_NO_DATA;
    }
    std::atomic_signal_fence(std::memory_order_acquire);
    uint16_t index = sci_recv_next(g_sci_recv_buf_index2);
    g_sci_recv_buf_index2 = index;
    return g_sci_recv_buf[index];
}

void sci9_callback(uart_callback_args_t* p_args) {
    switch (p_args->event) {
        case UART_EVENT_TX_COMPLETE:
            if (g_sci_send_buf_index1 != g_sci_send_buf_index2) {
                sci_take_next_byte();
                R_SCI_UART_Write(&g_uart9_ctrl, &g_sci_send_data, 1);
            } else {
                g_sci_send_flag = false;
            }
            break;
        case UART_EVENT_RX_COMPLETE: {
            uint16_t index = sci_recv_next(g_sci_recv_buf_index1);
            g_sci_recv_buf[index] = g_sci_recv_data;
            std::atomic_signal_fence(std::memory_order_release);
            g_sci_recv_buf_index1 = index;
            if (index == g_sci_recv_buf_index2) {
                g_sci_recv_buf_index2 = sci_recv_next(index);  // full: drop the oldest
            }
            R_SCI_UART_Read(&g_uart9_ctrl, &g_sci_recv_data, 1);
            break;
        }
        default:
            break;  // data-register empty, a byte with no read armed, line errors
    }
}

// ---- Number output -----------------------------------------------------------------------

// Writes the decimal digits of num, most significant first, without leading zeros.
static void sci_write_decimal(uint32_t num) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = hex_table_char[num % 10];
        num /= 10;
    } while (num != 0);
    while (count > 0) {
        sci_write_char(static_cast<uint8_t>(digits[--count]));
    }
}

void sci_write_uint8(uint8_t num) {
    sci_write_decimal(num);
}

void sci_write_uint16(uint16_t num) {
    sci_write_decimal(num);
}

void sci_write_uint32(uint32_t num) {
    sci_write_decimal(num);
}

void sci_write_int16(int16_t num) {
    int32_t value = num;
    if (value < 0) {
        sci_write_char('-');
        value = -value;  // 32768 fits the wider type
    }
    sci_write_decimal(static_cast<uint32_t>(value));
}
