#!/usr/bin/env bash
# Side-by-side speed of what users run: korva_sim with --in and --out of a 60 s 48 kHz stereo
# file in each mode, against SoX's plain copy and its nearest effect per mode; a 44.1 kHz
# input against the 48 kHz one; and the largest resident memory for a 30 min input and for a
# sparse WAV whose header claims 4 GB. Several korva_sim binaries may be given (an older
# build first, say) and are measured in the same run. Needs hyperfine, sox and GNU time.
#
# Usage: tools/bench_files.sh [-r RUNS] KORVA_SIM [KORVA_SIM ...]
# Figures: median wall time of RUNS runs, as times real time (60 s / median).
set -euo pipefail

runs=7
if [ "${1:-}" = "-r" ]; then
  runs=$2
  shift 2
fi
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [-r RUNS] KORVA_SIM [KORVA_SIM ...]" >&2
  exit 2
fi
sims=("$@")
dir=$(mktemp -d /tmp/korva_bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT

echo "bench: making inputs in $dir" >&2
sox -n -r 48000 -c 2 -b 24 "$dir/in.wav" synth 60 pinknoise vol 0.5
sox -n -r 44100 -c 2 -b 24 "$dir/in44.wav" synth 60 pinknoise vol 0.5
sox -n -r 48000 -c 2 -b 24 "$dir/long.wav" synth 1800 pinknoise vol 0.5
/usr/bin/python3 - "$dir/sparse.wav" <<'EOF'
import struct, sys
data = 4_000_000_002  # bytes the header claims: 666666667 frames of two 24-bit samples
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVE")
    f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, 48000, 48000 * 6, 6, 24))
    f.write(b"data" + struct.pack("<I", data))
    f.write(bytes(range(256)) * 15 + bytes(4096 - 44 - 256 * 15))
    f.truncate(44 + data)  # the rest is a hole: 4 KB on disk
EOF

# SoX's nearest single effect to each mode.
sox_effect=(
  ""                                    # 0 Thru: plain copy
  "echo 0.8 0.9 500 0.5"                # 1 Delay
  "reverb"                              # 2 Reverb
  "overdrive 20"                        # 3 Distortion
  "bandpass 1000 2q"                    # 4 Wah (a fixed band)
  "tremolo 5 50"                        # 5 Tremolo
  "chorus 0.5 1 25 1 5 2 -s"            # 6 Vibrart (one modulated delay)
  "chorus 0.7 0.9 55 0.4 0.25 2 -t"     # 7 Chorus
  "flanger"                             # 8 Flanger
  "bandpass 1500 1q"                    # 9 Radio_voice
)

median() {  # hyperfine JSON -> median seconds of each command, one per line
  /usr/bin/python3 -c 'import json,sys; [print(r["median"]) for r in json.load(open(sys.argv[1]))["results"]]' "$1"
}

printf '%-14s' "mode"
for i in "${!sims[@]}"; do printf '%14s' "korva[$i]"; done
printf '%14s  %s\n' "sox" "sox effect"
for mode in 0 1 2 3 4 5 6 7 8 9; do
  cmds=()
  for s in "${sims[@]}"; do
    cmds+=("$s --batch --in $dir/in.wav --out $dir/out.wav --console $dir/console.txt --type 0.01=$mode")
  done
  cmds+=("sox $dir/in.wav $dir/sox.wav ${sox_effect[$mode]}")
  hyperfine -N -w 1 -r "$runs" --export-json "$dir/h.json" "${cmds[@]}" >/dev/null 2>&1
  printf '%-14s' "$mode"
  median "$dir/h.json" | while read -r t; do
    printf '%14s' "$(/usr/bin/python3 -c "print(f'{60/$t:.0f}x')")"
  done
  printf '  %s\n' "${sox_effect[$mode]:-(copy)}"
done
echo "(times real time: 60 s of audio / median wall time)"

echo
echo "44.1 kHz input against 48 kHz (mode 0), median seconds:"
for i in "${!sims[@]}"; do
  s=${sims[$i]}
  hyperfine -N -w 1 -r "$runs" --export-json "$dir/h.json" \
    "$s --batch --in $dir/in.wav --out $dir/out.wav --console $dir/console.txt" \
    "$s --batch --in $dir/in44.wav --out $dir/out.wav --console $dir/console.txt" >/dev/null 2>&1
  mapfile -t t < <(median "$dir/h.json")
  /usr/bin/python3 -c "print(f'  korva[$i]: 48 kHz {${t[0]}:.3f} s, 44.1 kHz {${t[1]}:.3f} s, ratio {${t[1]}/${t[0]}:.2f}')"
done
hyperfine -N -w 1 -r "$runs" --export-json "$dir/h.json" \
  "sox $dir/in44.wav -r 48000 $dir/sox.wav rate -v" >/dev/null 2>&1
/usr/bin/python3 -c "print(f'  sox rate -v 44.1 to 48 kHz: {$(median "$dir/h.json"):.3f} s')"

echo
echo "Largest resident memory (GNU time, max RSS):"
rss() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident/ {printf "%.1f MB", $6 / 1024}'
}
for i in "${!sims[@]}"; do
  s=${sims[$i]}
  a=$(rss "$s" --batch --in "$dir/in.wav" --out "$dir/out.wav" --console "$dir/console.txt")
  b=$(rss "$s" --batch --in "$dir/long.wav" --out "$dir/out.wav" --console "$dir/console.txt")
  c=$(rss "$s" --batch --seconds 20 --in "$dir/sparse.wav" --out "$dir/out.wav" \
    --console "$dir/console.txt")
  echo "  korva[$i]: 60 s input $a, 30 min input $b, sparse 4 GB header (20 s run) $c"
done
for i in "${!sims[@]}"; do echo "  korva[$i] = ${sims[$i]}"; done
