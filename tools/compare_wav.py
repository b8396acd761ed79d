#!/usr/bin/env python3
"""Compares two 24-bit WAVs frame by frame over their common length: prints the number of
frames compared, the number that differ, the first differing frame and the largest
difference in codes (and as a fraction of full scale). Exit status 0 if bit-identical."""
import array
import subprocess
import sys


def codes(path):
    ch = int(subprocess.run(["soxi", "-c", path], capture_output=True, text=True, check=True).stdout)
    raw = subprocess.run(["sox", "-D", path, "-t", "raw", "-e", "signed", "-b", "32", "-"],
                         capture_output=True, check=True).stdout
    vals = array.array("i")
    vals.frombytes(raw)
    return ch, [v >> 8 for v in vals]


def main():
    cha, a = codes(sys.argv[1])
    chb, b = codes(sys.argv[2])
    assert cha == chb
    n = min(len(a), len(b))
    diffs = [(i, abs(a[i] - b[i])) for i in range(n) if a[i] != b[i]]
    worst = max((d for _, d in diffs), default=0)
    first = diffs[0][0] // cha if diffs else None
    print(f"frames {n // cha}, differing samples {len(diffs)}, first differing frame {first}, "
          f"largest difference {worst} codes ({worst / 8388608:.3g} of full scale)")
    return 0 if not diffs else 1


if __name__ == "__main__":
    sys.exit(main())
