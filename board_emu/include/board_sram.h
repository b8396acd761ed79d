// The emulated board's part of the driver interface's common header. The QEMU machine has no
// RAM at the chip's SRAM addresses; its linker script reserves a block that stands for the top
// of the chip's SRAM.
//
// Contexts: as platform/common.h, which includes this header.
#pragma once

extern uint8_t __korva_sram_alias[];
#define BSP_SRAM_ADDRESS(addr) (static_cast<void*>(&__korva_sram_alias[(addr)-BSP_SRAM_START]))
#define __NOP() __asm volatile("nop")
