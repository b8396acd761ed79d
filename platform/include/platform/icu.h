// The interrupt controller's configuration tables, which the program supplies: the event
// linked to each slot, and each slot's handler.
//
// Contexts: constant tables, read by the start-up code and the interrupt controller.
#pragma once

#include "platform/common.h"

typedef void (*fsp_vector_t)(void);

// The analog converter's scan-end handler; the converter is never opened.
void adc_scan_end_isr(void);

extern const elc_event_t g_interrupt_event_link_select[BSP_ICU_VECTOR_MAX_ENTRIES];
extern const fsp_vector_t g_vector_table[BSP_ICU_VECTOR_MAX_ENTRIES];
