// sci: the serial console. Buffered, interrupt-driven byte output (2048-byte transmit ring,
// every "\n" of a string sent as CR LF) and byte input (32-byte receive ring) on the console
// UART, and decimal number output.
//
// Contexts:
//   sci_init, sci_write_char, sci_write_str, sci_read_char, sci_write_uint8/16/32,
//   sci_write_int16: main loop only (sci_init once, before any other).
//   sci9_callback: the UART interrupt (priority 10), called by the UART driver.
#pragma once

#include <cstdint>

#include "hal_data.h"

#define SCI_SEND_BUF_SIZE 2048
#define SCI_RECV_BUF_SIZE 32
#define SCI_NO_DATA 255

extern volatile uint8_t g_sci_send_buf[SCI_SEND_BUF_SIZE];
extern volatile uint16_t g_sci_send_buf_index1;  // slot most recently queued
extern volatile uint16_t g_sci_send_buf_index2;  // slot most recently handed to the driver
extern uint8_t g_sci_send_data;                  // the byte in flight
extern volatile bool g_sci_send_flag;            // a byte is in flight
extern volatile uint8_t g_sci_recv_buf[SCI_RECV_BUF_SIZE];
extern volatile uint16_t g_sci_recv_buf_index1;  // slot most recently received
extern volatile uint16_t g_sci_recv_buf_index2;  // slot most recently read
extern uint8_t g_sci_recv_data;                  // destination of the armed read

void sci_init(void);
void sci_write_char(uint8_t c);
void sci_write_str(const char* str);
uint8_t sci_read_char(void);
void sci_write_uint8(uint8_t num);
void sci_write_uint16(uint16_t num);
void sci_write_uint32(uint32_t num);
void sci_write_int16(int16_t num);
void sci9_callback(uart_callback_args_t* p_args);
