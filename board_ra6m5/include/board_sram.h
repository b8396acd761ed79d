// The RA6M5's part of the driver interface's common header: SRAM addresses are the chip's.
//
// Contexts: as platform/common.h, which includes this header.
#pragma once

#define BSP_SRAM_ADDRESS(addr) (reinterpret_cast<void*>(addr))
#define __NOP() __asm volatile("nop")
