#!/bin/sh
# Whole-firmware check on the emulated Cortex-M33: builds the arm preset, runs the CPU-load
# benchmark (every mode below the block budget), and runs the image and the host simulator
# on the same input and keys: the consoles must match, and the output WAVs bit for bit in
# modes 0, 1, 2, 3 and 9. Usage: test_emulated.sh SOURCE_DIR KORVA_SIM
set -e
src=$1
sim=$2
cd "$src"
cmake --preset arm >/dev/null
cmake --build --preset arm >/dev/null
tools/bench_emulated.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 48000 -b 24 -c 2 "$work/in.wav" synth 3 sine 220:2000 sine 1000 gain -6
for mode in 0 1 2 3 9; do
    keys="--type 0.2=p --type 0.5=$mode --type 1.5=pq --type 2.2=y"
    python3 tools/run_emulated.py --in "$work/in.wav" --out "$work/emu.wav" \
        --console "$work/emu.txt" $keys
    "$sim" --batch --in "$work/in.wav" --out "$work/host.wav" --console "$work/host.txt" $keys
    cmp "$work/emu.txt" "$work/host.txt"
    result=$(python3 tools/compare_wav.py "$work/emu.wav" "$work/host.wav") || {
        echo "mode $mode: $result"
        exit 1
    }
    echo "mode $mode: $result"
done
