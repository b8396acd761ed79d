#!/usr/bin/env bash
# CI robustness stage: the whole test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzz target for a bounded time from its corpus in
# tests/fuzz/corpus/<target>/. New inputs the fuzzers find go to a scratch copy, not into the
# repository; a crashing input is left in build/fuzz/artifacts/ and fails the stage.
#
# Usage: tools/ci-robustness.sh [SECONDS_PER_TARGET]   (default 40)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-40}"

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

cmake --preset fuzz
cmake --build --preset fuzz

artifacts="build/fuzz/artifacts"
rm -rf build/fuzz/corpus "$artifacts"
mkdir -p "$artifacts"
for target in console script audio_file; do
  work="build/fuzz/corpus/$target"
  mkdir -p "$work"
  cp tests/fuzz/corpus/"$target"/* "$work"/
  case "$target" in
    console) max_len=64 ;;
    script) max_len=256 ;;
    audio_file) max_len=4096 ;;
  esac
  echo "fuzz_$target: ${seconds} s" >&2
  status=0
  "build/fuzz/bin/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" \
    -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" "$work" >"$artifacts/$target.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|SUMMARY|fuzz_console: .* simulated)' "$artifacts/$target.log" >&2 || true
  if [ "$status" -ne 0 ] || compgen -G "$artifacts/$target-*" >/dev/null; then
    tail -n 40 "$artifacts/$target.log" >&2
    echo "fuzz_$target: failed (status $status); inputs in $artifacts" >&2
    exit 1
  fi
done
