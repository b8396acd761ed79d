#!/usr/bin/env bash
# CI robustness stages: the whole test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzz target for a bounded time from its corpus in
# tests/fuzz/corpus/<target>/. New inputs the fuzzers find go to a scratch copy, not into the
# repository; a crashing input is left in build/fuzz/artifacts/ and fails the stage. The same
# as `tools/run-tests.sh --fuzz-seconds SECONDS asan fuzz`.
#
# Usage: tools/ci-robustness.sh [SECONDS_PER_TARGET]   (default 40)
set -euo pipefail
cd "$(dirname "$0")/.."

exec tools/run-tests.sh --fuzz-seconds "${1:-40}" asan fuzz
