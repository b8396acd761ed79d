// sound_effect: the nine effects behind operation modes 1 to 9, in mode order. Each reads the
// block offset .. offset + data_handling_size - 1 (and history before it) from the rings,
// takes one snapshot of the three parameters, and writes the block into the output ring.
//
// Contexts: main loop only (the block step), never an interrupt.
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
