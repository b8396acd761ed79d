// The simulated board's part of the driver interface's common header: the board's SRAM array,
// which stands for the chip's, and the idle instruction, which lets the simulated core sleep
// until the next hardware event.
//
// Contexts: as platform/common.h, which includes this header.
#pragma once

alignas(16) extern uint8_t g_sim_sram[BSP_SRAM_SIZE];
#define BSP_SRAM_ADDRESS(addr) (static_cast<void*>(&g_sim_sram[(addr)-BSP_SRAM_START]))
void sim_idle_instruction();
#define __NOP() sim_idle_instruction()
