// The emulated board's internals: the start-up code's hooks, the interrupt controller model
// that links peripheral events to interrupt slots, the semihosting link to the host, and the
// hardware models of the QEMU mps2-an505 machine behind the driver operations.
//
// Contexts: emu_board_start from the start-up code (before main); emu_raise_event and
// emu_slot_enable from any context; the semihosting calls from any context (each one stops
// the emulated CPU until the host has done it).
#pragma once

#include <cstdint>

#include "platform_api.h"

// ---- Start-up ------------------------------------------------------------------------------

// The board's own set-up, after data initialisation and before R_BSP_WarmStart(POST_C).
void emu_board_start(void);
// A fault (hard fault, stack overflow below the stack limit): the board stops.
[[noreturn]] void emu_fault(void);
// Links the events of g_interrupt_event_link_select to the interrupt slots.
void emu_icu_link(void);

// ---- Interrupt controller ------------------------------------------------------------------

// The NVIC line of interrupt slot n. On the chip slot n is line n; on the emulated board the
// slots sit above the machine's own peripheral lines.
#if defined(KORVA_PLATFORM_AN505)
constexpr int EMU_SLOT_IRQ_BASE = 80;
#else
constexpr int EMU_SLOT_IRQ_BASE = 0;
#endif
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

// The codec clock: called once per 32 frames, after the stream has exchanged them.
void emu_script_step(uint64_t event_index);
// A byte arriving on the console line.
void emu_uart_line_input(uint8_t byte);
// SW1: pressed (PIDR bit 7 low) or released.
void emu_sw1_set(bool pressed);
// Writes one line to the events log: the stream time in seconds, a name and a value.
void emu_log_event(uint64_t frame, const char* name, const char* value);
// Writes everything still buffered to the host and ends the run.
[[noreturn]] void emu_end_run(void);
void emu_ssi_flush(void);
// Opens the host files of the run: codec input and output, key script, events log.
void emu_ssi_open_files(void);
uint64_t emu_ssi_frames(void);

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
void emu_uart_tx_line_isr(void);
