#!/usr/bin/env bash
# Installs what building, running and testing korva_fx needs on Debian 12, from Debian's
# packages. Run as root, or as a user who may use sudo.
set -euo pipefail

# clang-16 with the wasm32 libraries, binaryen (wasm-opt) and node build and test the
# WebAssembly module (the wasm preset); llvm's llvm-ar archives its libraries.
# llvm brings llvm-symbolizer, which the fuzzers' sanitizer runtime needs to name the frames
# of a report, and so to apply the leak suppressions of tools/lsan.supp.
# sigrok-cli decodes the console lines of korva_sim's pin traces in the tests (tests/trace).
# The page tests drive chromium through Selenium, and send timed clicks on a DevTools
# connection of their own (python3-trio-websocket).
packages=(
  cmake g++ make pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libsoxr-dev libcli11-dev
  sox clang-format hyperfine time shellcheck pyflakes3 sigrok-cli
  gcc-arm-none-eabi libnewlib-arm-none-eabi newlib-source patch libstdc++-arm-none-eabi-newlib qemu-system-arm
  clang libclang-rt-14-dev llvm python3
  librtaudio-dev libjack-jackd2-dev libboost-dev jackd2 python3-jack-client
  chromium chromium-driver python3-selenium python3-trio-websocket
  clang-16 lld-16 libc++-16-dev-wasm32 libc++abi-16-dev-wasm32 libclang-rt-16-dev-wasm32 wasi-libc
  binaryen nodejs
)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

# The browser and its driver find each other by the name localhost; a minimal system (a fresh
# chroot) may have no /etc/hosts entry for it.
if ! getent hosts localhost >/dev/null; then
  echo "setup: adding localhost to /etc/hosts" >&2
  echo "127.0.0.1 localhost" | "${as_root[@]}" tee -a /etc/hosts >/dev/null
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
