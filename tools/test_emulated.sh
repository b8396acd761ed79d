#!/bin/sh
# Whole-firmware check on the emulated Cortex-M33. Builds the arm preset and runs the CPU-load
# benchmark; then
#  1. the board's math library: the fused multiply-adds of each libm.a member the image links
#     against the fmaf calls of the host build's newlib object of the same name (one each), and
#     sinf and tanf of the cross library
#     on the emulated board against the host build's at a dense sample of the effects'
#     arguments (board_common/libm_sample.h), bit for bit;
#  2. every mode, with parameters stepped away from power-up by bursts of keys and by single keys
#     at every phase of the block, on the image and on korva_sim with the same input and keys;
#  3. SW1 presses stepping the mode, and a stream fault (a failed hand-over), the same way.
# The consoles must match byte for byte and the output WAVs in every sample. In every run of
# the image the main stack's high-water mark must stay within the bound the build proved
# (build/arm/bin/korva_fx_an505.stack.txt), and every interrupt line the firmware enabled must
# run a handler at the level the bound assumes (tools/stack_bound.py --check-run).
# Usage: test_emulated.sh SOURCE_DIR KORVA_SIM LIBM_DUMP NEWLIB_ARCHIVE
set -e
src=$1
sim=$2
libm_dump=$3
newlib_lib=$4
cd "$src"
cmake --preset arm >/dev/null
cmake --build --preset arm -j6 >/dev/null
tools/bench_emulated.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- 1. The math library ------------------------------------------------------------------
map=build/arm/bin/korva_fx_an505.map
libm=$(sed -n 's/^LOAD \(.*\/libm\.a\)$/\1/p' "$map" | head -n 1)
members=$(grep -o 'libm\.a(lib_a-[a-z0-9_]*\.o)' "$map" | sed 's/libm\.a(lib_a-\(.*\)\.o)/\1/' | sort -u)
(cd "$work" && arm-none-eabi-ar x "$libm")
mkdir "$work/host"
(cd "$work/host" && ar x "$newlib_lib")
for m in $members; do
    if [ ! -f "$work/host/$m.c.o" ]; then
        echo "libm: the image links $m from $libm, the host build has no $m.c.o"
        exit 1
    fi
    arm=$(arm-none-eabi-objdump -d "$work/lib_a-$m.o" | grep -cE '[[:space:]]vfn?m[as]\.f32' || true)
    host=$(objdump -dr "$work/host/$m.c.o" | grep -cE 'R_X86_64_PLT32[[:space:]]+fmaf' || true)
    echo "libm: $m fused multiply-adds: board $arm, host fmaf calls $host"
    [ "$arm" = "$host" ] || exit 1
done
(cd "$work" && qemu-system-arm -M mps2-an505 -nographic -monitor none -serial null \
    -semihosting-config enable=on,target=native -kernel "$src/build/arm/bin/korva_libm_an505.elf")
"$libm_dump" "$work/host_libm.bin"
/usr/bin/python3 - "$work/korva_libm.bin" "$work/host_libm.bin" <<'PY'
import array, sys
a, b = array.array("I"), array.array("I")
a.frombytes(open(sys.argv[1], "rb").read())
b.frombytes(open(sys.argv[2], "rb").read())
if len(a) != len(b):
    sys.exit(f"libm: {len(a)} results on the emulated board, {len(b)} on the host")
differ = sum(1 for x, y in zip(a, b) if x != y) if a != b else 0
print(f"libm: sinf and tanf at {len(a)} arguments, {differ} results differ")
sys.exit(1 if differ else 0)
PY

# ---- 2. and 3. Whole runs -----------------------------------------------------------------
sox -n -r 48000 -b 24 -c 2 "$work/in.wav" synth 3 sine 220:2000 sine 1000 gain -6

# compare NAME ARGS...: one run on each board with the same arguments.
compare() {
    name=$1
    shift
    rm -f "$work/stack.txt"
    /usr/bin/python3 tools/run_emulated.py --in "$work/in.wav" --out "$work/emu.wav" \
        --console "$work/emu.txt" --stack "$work/stack.txt" "$@"
    "$sim" --batch --in "$work/in.wav" --out "$work/host.wav" --console "$work/host.txt" "$@"
    cmp "$work/emu.txt" "$work/host.txt" || {
        echo "$name: the consoles differ"
        exit 1
    }
    result=$(/usr/bin/python3 tools/compare_wav.py "$work/emu.wav" "$work/host.wav") || {
        echo "$name: $result"
        exit 1
    }
    echo "$name: $result"
    stack=$(/usr/bin/python3 tools/stack_bound.py --image build/arm/bin/korva_fx_an505.elf \
        --check-run build/arm/bin/korva_fx_an505.stack.txt "$work/stack.txt" 2>&1) || {
        echo "$name: $stack"
        exit 1
    }
    echo "$name: $stack"
}

# Each mode at its own setting: volume 0 and 1 stepped in a burst of keys right after the mode
# key, then by 30 single keys spread so that they fall at every phase of the 128-frame block
# (each byte must reach the firmware at its own time for the blocks to match), another burst
# on top of them, and the status printed.
spread=$(awk 'BEGIN { split("w e s d", k, " ")
                      for (i = 0; i < 30; i++) printf " --type %.4f=%s", 0.8 + 0.0371 * i, k[i % 4 + 1] }')
for mode in 0 1 2 3 4 5 6 7 8 9; do
    up=$(printf 'wwww' | cut -c "1-$((mode % 4 + 1))")
    # shellcheck disable=SC2086
    compare "mode $mode" --type "0.2=p" --type "0.5=${mode}${up}sxxeeedcc" $spread \
        --type "1.5=pqazrfv${up}" --type "2.2=yp"
done
compare "SW1 presses" --type 0.3=5wwsx --press 0.8 --press 1.6:0.3 --press 2.3
compare "stream fault" --type 0.3=7wwwsxeedc --fault ssi-writeread@1.3 --type 2=p
