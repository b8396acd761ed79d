// hal_entry: the program's entry, the main loop (block step, mode-change step, key step,
// adjust step, SW1 poll) and the start-up hook.
//
// Contexts: hal_entry runs on the single thread, called by main, and never returns.
// R_BSP_WarmStart is called by the start-up code before main.
#pragma once

void hal_entry(void);
