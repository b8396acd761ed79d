#!/bin/sh
# Runs the CPU-load benchmark image on the emulated board and prints instructions per
# 128-sample block, worst and mean, for modes 0 to 9 against the budget of one block at
# 200 MHz. With -icount shift=0 one instruction is one nanosecond of the machine's clock.
# Exit status 1 if a mode reaches the budget.
set -e
image=${1:-$(dirname "$0")/../build/arm/bin/korva_bench_an505.elf}
exec qemu-system-arm -M mps2-an505 -nographic -monitor none -serial null \
    -semihosting-config enable=on,target=native -icount shift=0 -kernel "$image"
