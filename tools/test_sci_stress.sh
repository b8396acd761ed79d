#!/bin/sh
# The console transport on the emulated Cortex-M33 with transmit-complete events landing at
# every instruction of sci_write_char (board_emu/checks/sci_stress.cpp): builds the arm preset
# and runs the stress image; exit status 1 if a character does not take its frame time on the
# line or a queued byte is never sent.
# Usage: test_sci_stress.sh SOURCE_DIR
set -e
cd "$1"
cmake --preset arm >/dev/null
cmake --build --preset arm -j6 >/dev/null
# -icount: the machine's timer expires at an exact instruction (32 ns per instruction).
exec qemu-system-arm -M mps2-an505 -nographic -monitor none -serial null \
    -semihosting-config enable=on,target=native -icount shift=5 \
    -kernel build/arm/bin/korva_sci_stress_an505.elf
