// The emulated board's internals: the start-up code's hooks, the interrupt controller model
// that links peripheral events to interrupt slots, the semihosting link to the host, the
// hardware models of the QEMU mps2-an505 machine behind the driver operations, and the run's
// harness (script, LED watch, events log).
//
// Contexts: emu_board_start from the start-up code (before main); emu_raise_event and
// emu_slot_enable from any context; the semihosting calls from any context (each one stops
// the emulated CPU until the host has done it); the harness's calls from the models'
// interrupt handlers.
#pragma once

#include <cstdint>

#include "platform_api.h"
#include "startup.h"  // the start-up hooks this board defines

// ---- Interrupt controller ------------------------------------------------------------------

// The NVIC line of interrupt slot n. On the chip slot n is line n; on the emulated board the
// slots sit above the machine's own peripheral lines.
constexpr int EMU_SLOT_IRQ_BASE = 80;
constexpr int EMU_SLOTS_USED = 9;

// Enables slot `slot` at interrupt-controller level `ipl` (0 most urgent .. 15).
void emu_slot_enable(IRQn_Type slot, uint8_t ipl);
// Makes the slot linked to `event` pending, if one is.
void emu_raise_event(elc_event_t event);
// Enables a line of the machine's own peripherals at the most urgent level: their handlers
// only model the hardware and raise events.
void emu_line_enable(int irq);

// ---- Semihosting ---------------------------------------------------------------------------

// Opens a host file; mode as in fopen ("rb", "wb", "w"). Returns a handle, or -1.
int emu_host_open(const char* path, const char* mode);
// Reads up to `bytes` bytes; returns the number read.
uint32_t emu_host_read(int handle, void* dest, uint32_t bytes);
void emu_host_write(int handle, const void* src, uint32_t bytes);
void emu_host_close(int handle);
// Ends the emulation with an exit status.
[[noreturn]] void emu_host_exit(int status);

// ---- Hardware models -----------------------------------------------------------------------

// A byte arriving on the console line.
void emu_uart_line_input(uint8_t byte);
// The time a character takes on the line from now on, in machine clocks (at least 2); the
// UART's open sets the one its baud setting gives.
void emu_uart_set_frame_clocks(uint32_t clocks);
// SW1: pressed (PIDR bit 7 low) or released.
void emu_sw1_set(bool pressed);
// The codec's host files (input and output audio) opened; everything buffered written out;
// frames clocked so far; the next stream hand-over made to fail (a scripted stream fault).
void emu_ssi_open_files(void);
void emu_ssi_flush(void);
uint64_t emu_ssi_frames(void);
void emu_ssi_fail_next_handover(void);
// The periodic timer started afresh: its next tick one whole period from now.
void emu_agt_restart_period(void);

// ---- Harness (harness.cpp): the run's script, LED watch and events log ----------------------

// Opens the host files of the run: key script and events log.
void emu_harness_open_files(void);
// The stream has started (the first time starts the run's clock and its script).
void emu_harness_stream_started(void);
// The codec has exchanged one pair of buffers (32 frames).
void emu_harness_codec_event(void);
// Writes one line to the events log: the stream time in seconds, a name and a value.
void emu_log_event(uint64_t frame, const char* name, const char* value);
// Writes everything still buffered to the host and ends the run.
[[noreturn]] void emu_end_run(void);
// The main stack filled with a pattern below the running code (start-up, interrupts still
// off); at the end of the run its high-water mark and the enabled interrupt lines' levels
// written to the host (stack_watch.cpp).
void emu_stack_fill(void);
void emu_stack_report(void);

// The machine's two periodic clocks (its dual timer, 20 MHz): each raises an event every
// period; `first` is the first period, `second` the one after it, and
// emu_clock_set_following, called at an event, sets the period after the one just begun.
enum emu_clock_t : uint8_t { EMU_CLOCK_CODEC = 0, EMU_CLOCK_TIMER = 1 };
constexpr uint32_t EMU_MACHINE_CLOCK_HZ = 20000000u;
void emu_clock_start(emu_clock_t clock, uint32_t first, uint32_t second);
void emu_clock_set_following(emu_clock_t clock, uint32_t period);
void emu_clock_stop(emu_clock_t clock);

// The machine's peripheral handlers.
void emu_clock_isr(void);
void emu_codec_clock_isr(void);
void emu_agt_clock_isr(void);
void emu_uart_rx_line_isr(void);
// The SysTick's: the character on the console line has been sent.
void emu_uart_frame_isr(void);
void emu_script_clock_isr(void);
