#!/usr/bin/env python3
"""Runs the korva_fx image on the emulated board (QEMU mps2-an505) with an input WAV and a
key script, and collects the console output, the events log and the output WAV in the
format of korva_sim (48000 Hz, two channels, 24-bit).

Times are seconds of stream time (the stream starts within a microsecond of reset on the
simulated board). Bytes of --type arrive back to back at 115200 bit/s, as on korva_sim;
the board takes them in at its codec clock, once per 32 frames.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

FRAMES_PER_EVENT = 32
RATE = 48000
BYTE_SECONDS = 10 / 115200
BYTE, SW1_DOWN, SW1_UP, END = 1, 2, 3, 4


def unescape(text):
    return text.encode().decode("unicode_escape").encode("latin-1")


def event_of(t):
    # The last codec event before time t (event e ends at (e + 1) x 32 frames).
    return max(0, int(t * RATE) // FRAMES_PER_EVENT - 1)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--image", default=os.path.join(here, "..", "build", "arm", "bin", "korva_fx_an505.elf"))
    ap.add_argument("--in", dest="inp", help="input audio file (48000 Hz; first channel left)")
    ap.add_argument("--out", help="output WAV")
    ap.add_argument("--console", default="-", help="console output file, - for stdout")
    ap.add_argument("--events", help="events log (TIME NAME VALUE)")
    ap.add_argument("--type", action="append", default=[], help="T=TEXT, escapes as korva_sim")
    ap.add_argument("--press", action="append", default=[], help="T[:HOLD] SW1 press")
    ap.add_argument("--seconds", type=float, help="run length (default: input length + 1 s, or 10 s)")
    ap.add_argument("--icount-shift", type=int, default=2,
                    help="2^N ns per instruction (default 2: 250 MIPS)")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="korva_emu_")
    try:
        frames_in = 0
        if args.inp:
            raw = os.path.join(work, "korva_in.raw")
            subprocess.run(["sox", "-D", args.inp, "-t", "raw", "-e", "signed", "-b", "32", "-c", "2",
                            "-r", str(RATE), raw], check=True)
            frames_in = os.path.getsize(raw) // 8
        seconds = args.seconds if args.seconds is not None else (frames_in / RATE + 1 if frames_in else 10)

        recs = []
        for typed in args.type:
            t, _, text = typed.partition("=")
            for j, b in enumerate(unescape(text)):
                recs.append((event_of(float(t) + (j + 1) * BYTE_SECONDS), BYTE, b))
        for press in args.press:
            t, _, hold = press.partition(":")
            t = float(t)
            recs.append((event_of(t), SW1_DOWN, 0))
            recs.append((event_of(t + float(hold or 0.1)), SW1_UP, 0))
        end_event = int(seconds * RATE) // FRAMES_PER_EVENT
        recs.append((end_event, END, 0))
        recs.sort(key=lambda r: (r[0], r[1] == END))
        with open(os.path.join(work, "korva_script.bin"), "wb") as f:
            for r in recs:
                f.write(struct.pack("<III", *r))

        cmd = ["qemu-system-arm", "-M", "mps2-an505", "-nographic", "-monitor", "none",
               "-semihosting-config", "enable=on,target=native", "-icount", f"shift={args.icount_shift}",
               "-kernel", os.path.abspath(args.image), "-serial", "file:console.txt"]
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
        if args.out:
            subprocess.run(["sox", "-D", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "32", "-c", "2",
                            os.path.join(work, "korva_out.raw"), "-b", "24", args.out], check=True)
        if rc != 0:
            print(f"run_emulated: the emulated board stopped with status {rc}", file=sys.stderr)
        return rc
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
