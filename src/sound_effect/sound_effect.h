// sound_effect: the nine effects behind operation modes 1 to 9, in mode order, and the reset
// of the five that keep an oscillator phase. Each effect reads the block offset .. offset +
// data_handling_size - 1 (and history before it) from the rings, takes one snapshot of the
// three parameters, and writes the block into the output ring. The mode table (g_modes in
// hal_entry) names each mode's effect and reset; nothing else calls them by name.
//
// Contexts: main loop only (the block step), never an interrupt. The resets put a phase back
// to its power-up value 0 for the host tests, through the mode table; the firmware never calls
// them.
#pragma once

void delay(int offset, int data_handling_size);        // mode 1
void reverb(int offset, int data_handling_size);       // mode 2
void distortion(int offset, int data_handling_size);   // mode 3
void wah(int offset, int data_handling_size);          // mode 4
void tremolo(int offset, int data_handling_size);      // mode 5
void vibrart(int offset, int data_handling_size);      // mode 6
void chorus(int offset, int data_handling_size);       // mode 7
void flanger(int offset, int data_handling_size);      // mode 8
void radio_voice(int offset, int data_handling_size);  // mode 9

void wah_reset_phase(void);
void tremolo_reset_phase(void);
void vibrart_reset_phase(void);
void chorus_reset_phase(void);
void flanger_reset_phase(void);
