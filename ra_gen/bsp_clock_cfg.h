// Clock tree of the board: the settings the start-up code applies, as constants. The board
// models derive peripheral clocks from these.
//
// Contexts: constants only.
#pragma once

#include <cstdint>

constexpr uint32_t BSP_CFG_XTAL_HZ = 24000000u;  // main oscillator (board input)
constexpr uint32_t BSP_CFG_PLL_DIV = 3u;         // PLL input divider
constexpr uint32_t BSP_CFG_PLL_MUL = 25u;        // PLL multiplier
constexpr uint32_t BSP_CFG_PLL_HZ = BSP_CFG_XTAL_HZ / BSP_CFG_PLL_DIV * BSP_CFG_PLL_MUL;
constexpr uint32_t BSP_CFG_ICLK_DIV = 1u;   // processor
constexpr uint32_t BSP_CFG_PCLKA_DIV = 2u;  // SCI and other fast peripherals
constexpr uint32_t BSP_CFG_PCLKB_DIV = 4u;
constexpr uint32_t BSP_CFG_PCLKC_DIV = 4u;
constexpr uint32_t BSP_CFG_PCLKD_DIV = 2u;
constexpr uint32_t BSP_CFG_BCLK_DIV = 2u;
constexpr uint32_t BSP_CFG_FCLK_DIV = 4u;
constexpr uint32_t BSP_CFG_LOCO_HZ = 32768u;  // low-speed on-chip oscillator (timer source)
constexpr uint32_t BSP_CFG_HOCO_HZ = 20000000u;
constexpr uint32_t BSP_CFG_MOCO_HZ = 8000000u;
constexpr uint32_t BSP_CFG_SOSC_HZ = 32768u;
constexpr uint32_t BSP_CFG_ICLK_HZ = BSP_CFG_PLL_HZ / BSP_CFG_ICLK_DIV;
constexpr uint32_t BSP_CFG_PCLKA_HZ = BSP_CFG_PLL_HZ / BSP_CFG_PCLKA_DIV;
constexpr uint32_t BSP_CFG_PCLKB_HZ = BSP_CFG_PLL_HZ / BSP_CFG_PCLKB_DIV;
static_assert(BSP_CFG_ICLK_HZ == 200000000u);
static_assert(BSP_CFG_PCLKA_HZ == 100000000u);

// Option-setting word that governs the watchdogs: all ones, so neither starts after reset.
constexpr uint32_t BSP_CFG_OFS0 = 0xFFFFFFFFu;
// The main stack and its hardware limit; there is no heap.
constexpr uint32_t BSP_CFG_STACK_MAIN_BYTES = 0xD800u;
constexpr uint32_t BSP_CFG_HEAP_BYTES = 0u;
