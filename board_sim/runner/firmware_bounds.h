// What the runner takes from the firmware's sources: the bounds of the quiet-pass proof (the
// block length, the exchange length, the sample ring's and the console receive ring's sizes)
// and the clock tree and option-setting word the start-up code applies. This is the one file
// of the board that includes firmware headers; the checks that the proof's reasoning still
// fits the firmware stand beside the values.
//
// Contexts: constants only.
#pragma once

#include <cstdint>

#include "bsp_clock_cfg.h"
#include "korva.h"  // PCM_RING_LENGTH, KORVA_FRAMES_PER_EXCHANGE: what the main loop waits for
#include "sci.h"    // SCI_RECV_BUF_SIZE

namespace board_sim::runner::firmware {

constexpr int kBlockFrames = KORVA_BLOCK_LENGTH;
constexpr int kFramesPerExchange = KORVA_FRAMES_PER_EXCHANGE;
constexpr int kRingLength = PCM_RING_LENGTH;
constexpr int kReceiveRingSize = SCI_RECV_BUF_SIZE;
static_assert(kBlockFrames >= kFramesPerExchange, "a block is at least an exchange long");
static_assert(kReceiveRingSize >= 2, "the receive ring keeps one slot free");

constexpr std::uint32_t kIclkHz = BSP_CFG_ICLK_HZ;
constexpr std::uint32_t kPclkaHz = BSP_CFG_PCLKA_HZ;
constexpr std::uint32_t kPclkbHz = BSP_CFG_PCLKB_HZ;
constexpr std::uint32_t kLocoHz = BSP_CFG_LOCO_HZ;
constexpr std::uint32_t kSoscHz = BSP_CFG_SOSC_HZ;
constexpr std::uint32_t kOptionWord0 = BSP_CFG_OFS0;

}  // namespace board_sim::runner::firmware
