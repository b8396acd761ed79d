// Configuration data of the board, read by its drivers: the interrupt slots in use.
//
// Contexts: constants and constant tables (see platform/icu.h).
#pragma once

#include "platform_api.h"

constexpr IRQn_Type SSI0_TXI_IRQn = 0;
constexpr IRQn_Type SSI0_RXI_IRQn = 1;
constexpr IRQn_Type SSI0_INT_IRQn = 2;
constexpr IRQn_Type SCI9_RXI_IRQn = 3;
constexpr IRQn_Type SCI9_TXI_IRQn = 4;
constexpr IRQn_Type SCI9_TEI_IRQn = 5;
constexpr IRQn_Type SCI9_ERI_IRQn = 6;
constexpr IRQn_Type ADC0_SCAN_END_IRQn = 7;
constexpr IRQn_Type AGT0_INT_IRQn = 8;
