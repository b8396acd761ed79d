#!/bin/sh
# The board's math library's two builds on an x86-64 host, object by object: every fmaf call
# of the portable build (one per multiply-add the board fuses, which tools/test_emulated.sh
# counts against the board's library) is one FMA instruction in the FMA build, which makes no
# call to fmaf and fuses nothing else. Prints one line per object; exit status 1 on a difference.
# Usage: fma_instructions.sh PORTABLE_ARCHIVE FMA_ARCHIVE SCRATCH_DIR
set -e
portable=$1
fma=$2
work=$3
rm -rf "$work"
mkdir -p "$work/portable" "$work/fma"
(cd "$work/portable" && ar x "$portable")
(cd "$work/fma" && ar x "$fma")
status=0
for object in "$work"/portable/*.o; do
    name=$(basename "$object")
    calls=$(objdump -dr "$object" | grep -cE 'R_X86_64_PLT32[[:space:]]+fmaf' || true)
    if [ ! -f "$work/fma/$name" ]; then
        # Only sf_fabs.c is left out of the FMA build (its fabsf is the builtin there).
        [ "$name" = sf_fabs.c.o ] && [ "$calls" = 0 ] && continue
        echo "fma_instructions: the FMA build has no $name"
        status=1
        continue
    fi
    fused=$(objdump -d "$work/fma/$name" | grep -cE '[[:space:]]vf(n)?m(add|sub)(132|213|231)ss[[:space:]]' || true)
    left=$(objdump -dr "$work/fma/$name" | grep -cE 'R_X86_64_PLT32[[:space:]]+fmaf' || true)
    echo "fma_instructions: $name: portable $calls fmaf calls, FMA build $fused FMA instructions, $left fmaf calls"
    if [ "$calls" != "$fused" ] || [ "$left" != 0 ]; then
        status=1
    fi
done
rm -rf "$work"
exit $status
