#!/usr/bin/env bash
# Builds and runs every test: the whole suite under the sanitizers with the bounded fuzzers
# (tools/ci-robustness.sh), then the host build's suite, which also runs the firmware's
# Cortex-M33 image on the emulated board when the cross toolchain and QEMU are installed, then
# the WebAssembly module's tests against that build's korva_sim.
#
# Usage: tools/run-tests.sh [SECONDS_PER_FUZZ_TARGET]   (default 40)
set -euo pipefail
cd "$(dirname "$0")/.."

tools/ci-robustness.sh "${1:-40}"
cmake --preset host
cmake --build --preset host
ctest --preset host
cmake --preset wasm
cmake --build --preset wasm
ctest --preset wasm
