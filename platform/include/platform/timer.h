// The low-power timer (AGT) driver, used as a periodic timer.
//
// Contexts: R_AGT_Open and R_AGT_Start from the main loop. The callback registered in
// timer_cfg_t runs in the interrupt of the timer's slot at the end of every period.
#pragma once

#include "platform/common.h"

typedef enum e_timer_event {
    TIMER_EVENT_CYCLE_END = 0,
    TIMER_EVENT_CAPTURE_A = 1,
    TIMER_EVENT_CAPTURE_B = 2,
    TIMER_EVENT_COMPARE_A = 3,
    TIMER_EVENT_COMPARE_B = 4,
} timer_event_t;

typedef struct st_timer_callback_args {
    void const* p_context;
    timer_event_t event;
    uint32_t capture;
} timer_callback_args_t;

typedef enum e_timer_mode {
    TIMER_MODE_PERIODIC = 0,
    TIMER_MODE_ONE_SHOT = 1,
    TIMER_MODE_PWM = 2,
} timer_mode_t;

typedef enum e_timer_source_div {
    TIMER_SOURCE_DIV_1 = 0,
    TIMER_SOURCE_DIV_2 = 1,
    TIMER_SOURCE_DIV_4 = 2,
    TIMER_SOURCE_DIV_8 = 3,
    TIMER_SOURCE_DIV_16 = 4,
    TIMER_SOURCE_DIV_32 = 5,
    TIMER_SOURCE_DIV_64 = 6,
    TIMER_SOURCE_DIV_128 = 7,
} timer_source_div_t;

typedef struct st_timer_cfg {
    timer_mode_t mode;
    uint32_t period_counts;
    timer_source_div_t source_div;
    uint32_t duty_cycle_counts;
    uint8_t channel;
    uint8_t cycle_end_ipl;
    IRQn_Type cycle_end_irq;
    void (*p_callback)(timer_callback_args_t* p_args);
    void const* p_context;
    void const* p_extend;
} timer_cfg_t;

typedef enum e_agt_clock {
    AGT_CLOCK_PCLKB = 0,
    AGT_CLOCK_LOCO = 4,
    AGT_CLOCK_SUBCLOCK = 6,
} agt_clock_t;

typedef enum e_agt_pin_cfg {
    AGT_PIN_CFG_DISABLED = 0,
    AGT_PIN_CFG_START_LEVEL_LOW = 3,
    AGT_PIN_CFG_START_LEVEL_HIGH = 7,
} agt_pin_cfg_t;

typedef enum e_agt_measure {
    AGT_MEASURE_DISABLED = 1,
    AGT_MEASURE_PULSE_WIDTH_LOW_LEVEL = 3,
    AGT_MEASURE_PULSE_WIDTH_HIGH_LEVEL = 0x13,
} agt_measure_t;

typedef enum e_agt_agtio_filter {
    AGT_AGTIO_FILTER_NONE = 0,
    AGT_AGTIO_FILTER_PCLKB = 0x10,
} agt_agtio_filter_t;

typedef enum e_agt_enable_pin {
    AGT_ENABLE_PIN_NOT_USED = 0,
    AGT_ENABLE_PIN_ACTIVE_LOW = 0x40,
    AGT_ENABLE_PIN_ACTIVE_HIGH = 0x44,
} agt_enable_pin_t;

typedef enum e_agt_trigger_edge {
    AGT_TRIGGER_EDGE_RISING = 0,
    AGT_TRIGGER_EDGE_FALLING = 1,
    AGT_TRIGGER_EDGE_BOTH = 2,
} agt_trigger_edge_t;

typedef struct st_agt_extended_cfg {
    agt_clock_t count_source;
    agt_pin_cfg_t agtoa;
    agt_pin_cfg_t agtob;
    agt_pin_cfg_t agto;
    agt_measure_t measurement_mode;
    agt_agtio_filter_t agtio_filter;
    agt_enable_pin_t enable_pin;
    agt_trigger_edge_t trigger_edge;
} agt_extended_cfg_t;

// Control block of one timer channel; zero-initialised, owned by the driver.
typedef struct st_agt_instance_ctrl {
    uint32_t open;
    timer_cfg_t const* p_cfg;
} agt_instance_ctrl_t;

typedef void timer_ctrl_t;

fsp_err_t R_AGT_Open(timer_ctrl_t* p_ctrl, timer_cfg_t const* p_cfg);
fsp_err_t R_AGT_Start(timer_ctrl_t* p_ctrl);

// The driver's interrupt handler (vector table entry).
void agt_int_isr(void);
