// The QEMU mps2-an505 machine's peripherals that the emulated board uses: their secure-alias
// addresses, the registers and bits of its CMSDK timers and UART, and their interrupt lines;
// the core's SysTick.
//
// Contexts: constants only; usable from any context.
#pragma once

#include <cstdint>

// Interrupt lines of the machine's peripherals.
constexpr int AN505_TIMER0_IRQ = 3;
constexpr int AN505_TIMER1_IRQ = 4;
constexpr int AN505_DUALTIMER_IRQ = 5;
constexpr int AN505_UART0_RX_IRQ = 32;
constexpr int AN505_UART0_TX_IRQ = 33;
// The core's SysTick: its exception number (its handler's place in the vector table is one
// less, after the initial stack pointer) and registers, counting the machine clock.
constexpr int CORE_SYSTICK_EXCEPTION = 15;
constexpr uint32_t SYST_CSR = 0xE000E010u;
constexpr uint32_t SYST_RVR = 0xE000E014u;
constexpr uint32_t SYST_CVR = 0xE000E018u;
constexpr uint32_t SYST_CSR_ENABLE = 1u << 0;
constexpr uint32_t SYST_CSR_TICKINT = 1u << 1;
constexpr uint32_t SYST_CSR_CLKSOURCE = 1u << 2;  // the processor clock
constexpr uint32_t SCB_ICSR = 0xE000ED04u;
constexpr uint32_t ICSR_PENDSTCLR = 1u << 25;
constexpr uint32_t SCB_SHPR3 = 0xE000ED20u;
constexpr uint32_t SHPR3_SYSTICK_MASK = 0xFFu << 24;

// CMSDK timers 0 and 1.
constexpr uint32_t AN505_TIMER0 = 0x50000000u;
constexpr uint32_t AN505_TIMER1 = 0x50001000u;
constexpr uint32_t TIMER_CTRL = 0x00u;
constexpr uint32_t TIMER_VALUE = 0x04u;
constexpr uint32_t TIMER_RELOAD = 0x08u;
constexpr uint32_t TIMER_INTCLEAR = 0x0Cu;
constexpr uint32_t TIMER_ENABLE = 1u << 0;
constexpr uint32_t TIMER_INT_ENABLE = 1u << 3;

// CMSDK UART 0 (QEMU's first serial port).
constexpr uint32_t AN505_UART0 = 0x50200000u;
constexpr uint32_t UART_DATA = 0x00u;
constexpr uint32_t UART_CTRL = 0x08u;
constexpr uint32_t UART_INTCLEAR = 0x0Cu;
constexpr uint32_t UART_BAUDDIV = 0x10u;
constexpr uint32_t UART_INT_TX = 1u << 0;
constexpr uint32_t UART_INT_RX = 1u << 1;

// The CMSDK dual timer.
constexpr uint32_t AN505_DUALTIMER = 0x50002000u;
