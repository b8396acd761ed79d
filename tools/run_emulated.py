#!/usr/bin/env python3
"""Runs the korva_fx image on the emulated board (QEMU mps2-an505) with an input audio file
and a key script, and collects the console output, the events log and the output WAV in the
format of korva_sim (48000 Hz, two channels, 24-bit).

Times are seconds from the stream's start, which stands for korva_sim's reset (there the
stream starts within a microsecond of it). The bytes of each --type arrive back to back, 10
bit times each at 115200 bit/s after whatever the line is still sending, the texts in the
order of their times (the same time: in the order given), as on korva_sim. The input may
have any rate and channel count that sox reads: it is converted to 48000 Hz (by sox;
korva_sim converts with libsoxr, so only 48000 Hz input gives the same samples on both).

Example:
  sox -n -r 48000 -b 24 -c 2 in.wav synth 3 sine 440 gain -6
  tools/run_emulated.py --in in.wav --out out.wav --type 0.5=p --type 1=3 --console -
"""
import argparse
import decimal
import os
import shutil
import struct
import subprocess
import sys
import tempfile

RATE = 48000
BIT_RATE = 115200
NS_PER_S = 10**9
BYTE, SW1_DOWN, SW1_UP, END, WRITEREAD_FAULT = 1, 2, 3, 4, 5
# The board's script clock counts 32 bits of 50 ns machine clocks from the stream start.
MAX_RUN_NS = (2**32 - 1) * 50


class UsageError(Exception):
    pass


def seconds_ns(text, what):
    try:
        value = decimal.Decimal(text)
    except decimal.InvalidOperation:
        raise UsageError(f"{what}: expected seconds, such as 1.5, not '{text}'")
    if value < 0:
        raise UsageError(f"{what}: expected seconds, such as 1.5, not '{text}'")
    return int(value * NS_PER_S)


def unescape(text):
    return text.encode().decode("unicode_escape").encode("latin-1")


def script_records(args, seconds_end_ns):
    recs = []
    texts = []
    for typed in args.type:
        t, sep, text = typed.partition("=")
        if not sep:
            raise UsageError(f"--type: expected T=TEXT, not '{typed}'")
        texts.append((seconds_ns(t, "--type"), unescape(text)))
    line_free = 0
    # In the order of their times, the same time in the order given, as on korva_sim.
    for at, data in sorted(texts, key=lambda typed: typed[0]):
        start = max(at, line_free)
        for i, b in enumerate(data):
            recs.append((start + (i + 1) * 10 * NS_PER_S // BIT_RATE, BYTE, b))
        line_free = start + len(data) * 10 * NS_PER_S // BIT_RATE
    for press in args.press:
        t, _, hold = press.partition(":")
        at = seconds_ns(t, "--press")
        recs.append((at, SW1_DOWN, 0))
        recs.append((at + (seconds_ns(hold, "--press hold") if hold else NS_PER_S // 10), SW1_UP, 0))
    for fault in args.fault:
        kind, sep, t = fault.partition("@")
        if kind != "ssi-writeread" or not sep:
            raise UsageError(f"--fault: expected ssi-writeread@T, not '{fault}'")
        recs.append((seconds_ns(t, "--fault"), WRITEREAD_FAULT, 0))
    recs.append((seconds_end_ns, END, 0))
    recs.sort(key=lambda r: (r[0], r[1] == END))  # stable: bytes keep their order
    return recs


def run(args, work):
    if args.inp and not os.path.isfile(args.inp):
        raise UsageError(f"cannot read {args.inp}: no such file")
    for tool in ("qemu-system-arm", "sox"):
        if shutil.which(tool) is None:
            raise UsageError(f"{tool} not found (install it, see tools/setup-debian.sh)")
    if not os.path.isfile(args.image):
        raise UsageError(f"no image {args.image} (build it: cmake --preset arm && cmake --build --preset arm)")
    frames_in = 0
    if args.inp:
        raw = os.path.join(work, "korva_in.raw")
        conv = subprocess.run(["sox", "-D", args.inp, "-t", "raw", "-e", "signed", "-b", "32", "-c", "2",
                               "-r", str(RATE), raw], capture_output=True, text=True)
        if conv.returncode != 0:
            raise UsageError(f"cannot read {args.inp}: {conv.stderr.strip().splitlines()[-1:] or ['sox failed']}")
        frames_in = os.path.getsize(raw) // 8
    if args.seconds is not None:
        end_ns = seconds_ns(args.seconds, "--seconds")
    else:
        end_ns = frames_in * NS_PER_S // RATE + NS_PER_S if frames_in else 10 * NS_PER_S
    if end_ns > MAX_RUN_NS:
        raise UsageError(f"the emulated board's run clock covers at most {MAX_RUN_NS // NS_PER_S} s")
    with open(os.path.join(work, "korva_script.bin"), "wb") as f:
        for t, kind, value in script_records(args, end_ns):
            f.write(struct.pack("<QII", t, kind, value))

    cmd = ["qemu-system-arm", "-M", "mps2-an505", "-nographic", "-monitor", "none",
           "-semihosting-config", "enable=on,target=native", "-icount", f"shift={args.icount_shift}",
           "-kernel", os.path.abspath(args.image), "-serial", "file:console.txt", *args.qemu_arg]
    rc = subprocess.run(cmd, cwd=work).returncode
    with open(os.path.join(work, "console.txt"), "rb") as f:
        console = f.read()
    if args.console == "-":
        sys.stdout.buffer.write(console)
        sys.stdout.flush()
    else:
        with open(args.console, "wb") as f:
            f.write(console)
    if args.events:
        shutil.copy(os.path.join(work, "korva_events.txt"), args.events)
    if args.stack:
        stack = os.path.join(work, "korva_stack.txt")
        if os.path.exists(stack):
            shutil.copy(stack, args.stack)
    if args.out:
        subprocess.run(["sox", "-D", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "32", "-c", "2",
                        os.path.join(work, "korva_out.raw"), "-b", "24", args.out], check=True)
    if rc != 0:
        print(f"run_emulated: the emulated board stopped with status {rc}", file=sys.stderr)
    return rc


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--image", default=os.path.join(here, "..", "build", "arm", "bin", "korva_fx_an505.elf"),
                    help="the emulated board's image (default: the arm preset's)")
    ap.add_argument("--in", dest="inp", help="input audio file, any rate (converted to 48000 Hz); first channel left")
    ap.add_argument("--out", help="output WAV: 48000 Hz, two channels, 24-bit")
    ap.add_argument("--console", default="-", help="console output file, - for standard output")
    ap.add_argument("--events", help="events log (TIME NAME VALUE)")
    ap.add_argument("--stack", help="the main stack's high-water mark and the enabled interrupt "
                    "lines' levels at the end of the run (tools/stack_bound.py --check-run)")
    ap.add_argument("--type", action="append", default=[], help="T=TEXT, escapes as korva_sim (repeatable)")
    ap.add_argument("--press", action="append", default=[], help="T[:HOLD] SW1 held down from T for HOLD s (default 0.1)")
    ap.add_argument("--fault", action="append", default=[],
                    help="ssi-writeread@T: the first stream hand-over at or after T fails (repeatable)")
    ap.add_argument("--seconds", help="run length (default: input length + 1 s, or 10 s)")
    ap.add_argument("--icount-shift", type=int, default=2,
                    help="2^N ns per instruction (default 2: 250 MIPS)")
    ap.add_argument("--qemu-arg", action="append", default=[],
                    help="one more argument for QEMU (for example -plugin LIB,ARGS)")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="korva_emu_")
    try:
        return run(args, work)
    except UsageError as e:
        print(f"run_emulated: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        print(f"run_emulated: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
