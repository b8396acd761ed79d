// The driver interface the firmware is written against: every type, constant and operation
// of the chip maker's drivers and board support that the firmware uses.
//
// Contexts: see each header; callbacks run in interrupt context.
#pragma once

#include "platform/adc.h"
#include "platform/common.h"
#include "platform/i2s.h"
#include "platform/icu.h"
#include "platform/ioport.h"
#include "platform/port_regs.h"
#include "platform/timer.h"
#include "platform/transfer.h"
#include "platform/uart.h"
