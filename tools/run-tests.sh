#!/usr/bin/env bash
# Builds and runs the tests in named stages, each runnable alone, all of them by default in
# the order below. Every stage named runs even after one has failed; at the end a summary says
# which passed, failed or were skipped, and the exit status is 1 if any failed.
#
#   format  tools/check-format.sh: clang-format on C/C++, shellcheck, pyflakes3 (no build)
#   host    the host build's suite (build/host), but for the stages below
#   arm     the firmware's Cortex-M33 image on the emulated board (QEMU) against korva_sim
#           (CTest label `arm`; skipped where the cross toolchain or QEMU is missing)
#   browser the front panel and the tour page in headless chromium (CTest label `browser`)
#   wasm    the WebAssembly module and the board's site (build/wasm) against the host's
#           korva_sim
#   asan    the whole host suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz    each fuzz target for --fuzz-seconds from its corpus in tests/fuzz/corpus/<target>/;
#           new inputs go to a scratch copy, a crashing input is left in build/fuzz/artifacts/
#
# Usage: tools/run-tests.sh [--fuzz-seconds N] [STAGE...]   (--help: this text)
set -uo pipefail
cd "$(dirname "$0")/.."

all_stages=(format host arm browser wasm asan fuzz)
fuzz_seconds=40

usage() {
  sed -n '2,/^# Usage/s/^# \{0,1\}//p' "$0"
  echo "Stages: ${all_stages[*]}. A bare number N (the old first argument) is --fuzz-seconds N."
}

stages=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
    --fuzz-seconds)
      if [ $# -lt 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
        echo "run-tests: --fuzz-seconds takes a whole number of seconds" >&2
        exit 2
      fi
      fuzz_seconds="$2"
      shift
      ;;
    --fuzz-seconds=*)
      fuzz_seconds="${1#*=}"
      if ! [[ "$fuzz_seconds" =~ ^[0-9]+$ ]]; then
        echo "run-tests: --fuzz-seconds takes a whole number of seconds" >&2
        exit 2
      fi
      ;;
    *)
      if [[ "$1" =~ ^[0-9]+$ ]]; then
        fuzz_seconds="$1"
      elif [[ " ${all_stages[*]} " == *" $1 "* ]]; then
        stages+=("$1")
      else
        echo "run-tests: no stage '$1' (stages: ${all_stages[*]}; --help)" >&2
        exit 2
      fi
      ;;
  esac
  shift
done
if [ ${#stages[@]} -eq 0 ]; then
  stages=("${all_stages[@]}")
fi

# A stage is a function that returns 0 (passed), 1 (failed) or 77 (skipped); each one runs in
# a subshell of its own under `set -e`, so its first failing command ends it.
host_built=""
build_host() {
  if [ -z "$host_built" ]; then
    cmake --preset host
    cmake --build --preset host
  fi
}

stage_format() {
  tools/check-format.sh
}

stage_host() {
  build_host
  ctest --preset host --label-exclude '^(arm|browser|format)$'
}

stage_arm() {
  build_host
  if ! ctest --preset host -N --label-regex '^arm$' | grep -q '^  Test'; then
    echo "run-tests: arm: no emulated-board tests in this build (the configure step says" \
      "which tool is missing)" >&2
    return 77
  fi
  ctest --preset host --label-regex '^arm$'
}

stage_browser() {
  build_host
  ctest --preset host --label-regex '^browser$'
}

stage_wasm() {
  build_host
  cmake --preset wasm
  cmake --build --preset wasm
  ctest --preset wasm
}

stage_asan() {
  cmake --preset asan
  cmake --build --preset asan
  ctest --preset asan
}

stage_fuzz() {
  cmake --preset fuzz
  cmake --build --preset fuzz
  local artifacts="build/fuzz/artifacts"
  rm -rf build/fuzz/corpus "$artifacts"
  mkdir -p "$artifacts"
  local target work max_len status
  for target in console script audio_file panel_request panel_messages; do
    work="build/fuzz/corpus/$target"
    mkdir -p "$work"
    cp tests/fuzz/corpus/"$target"/* "$work"/
    case "$target" in
      console) max_len=64 ;;
      script) max_len=256 ;;
      audio_file) max_len=4096 ;;
      panel_request) max_len=4096 ;;
      panel_messages) max_len=512 ;;
    esac
    echo "fuzz_$target: ${fuzz_seconds} s" >&2
    status=0
    "build/fuzz/bin/fuzz_$target" -max_total_time="$fuzz_seconds" -max_len="$max_len" \
      -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "$work" >"$artifacts/$target.log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|SUMMARY|fuzz_console: .* simulated)' \
      "$artifacts/$target.log" >&2 || true
    if [ "$status" -ne 0 ] || compgen -G "$artifacts/$target-*" >/dev/null; then
      tail -n 40 "$artifacts/$target.log" >&2
      echo "fuzz_$target: failed (status $status); inputs in $artifacts" >&2
      return 1
    fi
  done
}

summary=()
failed=0
for stage in "${stages[@]}"; do
  echo "run-tests: == $stage ==" >&2
  start=$SECONDS
  # The host build is made once per invocation: a stage that made it tells the next ones.
  (
    set -e
    case "$stage" in
      format) stage_format ;;
      host) stage_host ;;
      arm) stage_arm ;;
      browser) stage_browser ;;
      wasm) stage_wasm ;;
      asan) stage_asan ;;
      fuzz) stage_fuzz ;;
    esac
  )
  status=$?
  if [ "$status" -eq 0 ] && [[ "$stage" =~ ^(host|arm|browser|wasm)$ ]]; then
    host_built=yes
  fi
  case "$status" in
    0) result=passed ;;
    77) result=skipped ;;
    *)
      result="FAILED (status $status)"
      failed=1
      ;;
  esac
  summary+=("$(printf '%-8s %s, %d s' "$stage" "$result" $((SECONDS - start)))")
done

echo "run-tests: summary" >&2
printf '  %s\n' "${summary[@]}" >&2
exit "$failed"
