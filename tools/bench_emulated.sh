#!/bin/sh
# CPU load per 128-sample block on the emulated Cortex-M33, whole block, in instructions and
# estimated cycles: builds the arm preset (the firmware image and the QEMU plugin
# korva_cycles.so), then runs tools/bench_emulated.py, which runs every mode with parameter
# changes under the plugin and prints worst and mean per mode against the 533,333-cycle
# budget. Arguments go to bench_emulated.py (--details, --seconds-per-mode S).
# Exit status 1 if a mode's estimated worst block reaches the budget.
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
cmake --preset arm >/dev/null
cmake --build --preset arm -j6 >/dev/null
exec python3 tools/bench_emulated.py "$@"
