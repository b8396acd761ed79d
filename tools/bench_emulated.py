#!/usr/bin/env python3
"""CPU load of the firmware per 128-sample block on the emulated Cortex-M33, whole block:
the effect call (or the Thru copy), the four codec exchanges with their interrupt entry and
exit, the console and timer handlers that fall in the block, and the main loop's other steps.

Runs the firmware image unchanged (tools/run_emulated.py) over a run of every mode, each with
parameter changes and status prints, under the QEMU plugin korva_cycles.so, which counts the
instructions of each block and estimates its cycles with the Cortex-M33 timing table of
docs/arm.md. Prints worst and mean per mode against the budget of one block at 200 MHz,
533,333 cycles; exit status 1 if a mode's estimated worst block reaches it.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

BUDGET = 533333  # 128 samples at 48 kHz on a 200 MHz core
BLOCK_MS = 128 / 48  # 2.667 ms
RING_LENGTH = 57344
# An entry of the firmware's mode table g_modes (hal_entry.h): effect, reset, message, LED
# pattern, one word each.
MODE_ENTRY = struct.Struct("<IIII")
MODE_MESSAGE = re.compile(rb"^\nOperation mode\((\d+)\) -> (\w+)\n")
# The driver's handlers of the console's transmit events (data-register empty, transmit end).
CONSOLE_TX_HANDLERS = ["sci_uart_txi_isr", "sci_uart_tei_isr"]
# The compiler's software double-precision routines (the FPU is single precision only).
SOFT_DOUBLE = re.compile(r"^__(aeabi_(d[a-z0-9]*|[a-z0-9]*2d)|[a-z]*df[a-z0-9]*)$")


def tool(name):
    return "arm-none-eabi-" + name


def symbols(image):
    """Name (demangled) -> (address, size or None, type) of every defined symbol."""
    out = subprocess.run([tool("nm"), "-S", "-C", "--defined-only", image], check=True,
                         capture_output=True, text=True).stdout
    syms = {}
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]+) (?:([0-9a-f]{8}) )?([A-Za-z]) (.*)$", line)
        if m:
            size = int(m.group(2), 16) if m.group(2) else None
            syms[m.group(4)] = (int(m.group(1), 16), size, m.group(3))
    return syms


def section_words(image, section, work):
    path = os.path.join(work, section.strip(".") + ".bin")
    subprocess.run([tool("objcopy"), "-O", "binary", "-j", section, image, path], check=True)
    with open(path, "rb") as f:
        data = f.read()
    return struct.unpack(f"<{len(data) // 4}I", data[: len(data) // 4 * 4])


def data_word(image, address):
    out = subprocess.run([tool("objdump"), "-s", "-j", ".data", f"--start-address={address:#x}",
                          f"--stop-address={address + 4:#x}", image], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0] == f"{address:x}":
            return struct.unpack("<I", bytes.fromhex(parts[1]))[0]
    raise SystemExit(f"bench_emulated: no initial value of the word at {address:#x}")


def image_bytes(image, address, size):
    """The image's contents at address .. address + size, from whichever section holds them."""
    out = subprocess.run([tool("objdump"), "-s", f"--start-address={address:#x}",
                          f"--stop-address={address + size:#x}", image], check=True,
                         capture_output=True, text=True).stdout
    data = bytearray()
    for line in out.splitlines():
        m = re.match(r"^ ([0-9a-f]+) ", line)
        if m and int(m.group(1), 16) == address + len(data):
            # After the address: four groups of eight hex digits (or fewer at the end).
            data += bytes.fromhex(line[m.end():m.end() + 35].replace(" ", ""))
    if len(data) < size:
        raise SystemExit(f"bench_emulated: {image} holds no {size} bytes at {address:#x}")
    return bytes(data[:size])


def mode_table(image, syms):
    """The firmware's own mode table: [(name, effect address or 0 for the Thru copy)]."""
    if "g_modes" not in syms or not syms["g_modes"][1]:
        raise SystemExit(f"bench_emulated: {image} has no mode table g_modes")
    address, size, _ = syms["g_modes"]
    table = image_bytes(image, address, size)
    modes = []
    for m, (effect, _reset, message, _pattern) in enumerate(MODE_ENTRY.iter_unpack(table)):
        match = MODE_MESSAGE.match(image_bytes(image, message, 40))
        if not match or int(match.group(1)) != m:
            raise SystemExit(f"bench_emulated: entry {m} of g_modes in {image} is not a mode")
        modes.append((match.group(2).decode(), effect & ~1))
    return modes


def write_syms(image, path, work):
    """Writes the plugin's symbol file; returns the modes' names."""
    syms = symbols(image)
    modes = mode_table(image, syms)

    def addr(name):
        if name not in syms:
            raise SystemExit(f"bench_emulated: {image} has no symbol {name}")
        return syms[name][0] & ~1

    lines = [f"pass {addr('korva_input_index_diff(int, int)'):#x}",
             f"write {addr('sci_write_char(unsigned char)'):#x}"]
    for m, (_, effect) in enumerate(modes):
        if effect:
            lines.append(f"mode {m:x} {effect:#x}")
    hal = syms["hal_entry()"]
    lines.append(f"store_code {hal[0]:#x} {hal[1]:#x}")
    pcm1 = data_word(image, addr("g_pcm1"))
    lines.append(f"ring {pcm1:#x} {RING_LENGTH * 4:#x}")
    # Exception entries: every handler of the vector table (word 0 is the stack top). The
    # handlers of the machine's own peripheral lines (emu_*) model hardware: not counted.
    names = {}
    for name, (a, _, t) in syms.items():
        if t in "tTW":
            names.setdefault(a & ~1, name)
    for target in sorted({w & ~1 for w in section_words(image, ".vectors", work)[1:] if w}):
        kind = "model" if names.get(target, "").startswith("emu_") else "irq"
        lines.append(f"{kind} {target:#x}")
    # The console's transmit handlers: a block in which they run has console output.
    for handler in CONSOLE_TX_HANDLERS:
        lines.append(f"console {addr(handler + '()'):#x}")
    # Software double routines; a symbol without a size runs up to the next symbol.
    starts = sorted({a & ~1 for a, _, t in syms.values() if t in "tTW"})
    for name, (a, size, _) in sorted(syms.items()):
        if SOFT_DOUBLE.match(name):
            a &= ~1
            if not size:
                later = [s for s in starts if s > a]
                size = (later[0] - a) if later else 4
            lines.append(f"soft {a:#x} {size:#x}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return [name for name, _ in modes]


def key_script(modes, seconds_per_mode):
    """--type arguments: each of the modes in turn, selected by its key, with parameter steps,
    uneven settings and status prints; returns (arguments, run length in seconds)."""
    steps = ["wwwsx", "eedc", "yyhn", "qaz", "rrfv", "tgb", "wsx", "ecd", "yhn", "rfv"]
    args = []
    t = 0.3
    for m in range(modes):
        args += ["--type", f"{t:.3f}={m}"]
        args += ["--type", f"{t + 0.1:.3f}={steps[m % len(steps)]}"]
        args += ["--type", f"{t + 0.2:.3f}=p"]
        args += ["--type", f"{t + seconds_per_mode / 2:.3f}=pp"]
        t += seconds_per_mode
    return args, t


def run(args):
    work = tempfile.mkdtemp(prefix="korva_bench_")
    try:
        syms_path = os.path.join(work, "korva_syms.txt")
        out_path = os.path.join(work, "korva_cycles.txt")
        names = write_syms(args.image, syms_path, work)
        keys, seconds = key_script(len(names), args.seconds_per_mode)
        wav = os.path.join(work, "in.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-b", "24", "-c", "2", wav, "synth",
                        str(seconds), "sine", "110:3000", "sine", "440", "gain", "-6"], check=True)
        here = os.path.dirname(os.path.abspath(__file__))
        print(f"bench_emulated: {seconds:.1f} s of stream, every mode for "
              f"{args.seconds_per_mode} s ...", file=sys.stderr)
        console = os.path.join(work, "console.txt")
        rc = subprocess.run([sys.executable, os.path.join(here, "run_emulated.py"), "--image",
                             args.image, "--in", wav, "--seconds", f"{seconds:.3f}", "--console",
                             console, "--qemu-arg=-plugin",
                             "--qemu-arg", f"{os.path.abspath(args.plugin)},syms={syms_path},"
                             f"out={out_path}", *keys]).returncode
        if rc != 0 or not os.path.exists(out_path):
            raise SystemExit("bench_emulated: the emulated run failed")
        with open(out_path) as f:
            result = parse(f.read())
        result["names"] = names
        return result
    finally:
        shutil.rmtree(work, ignore_errors=True)


def parse(text):
    result = {"modes": []}
    for line in text.splitlines():
        parts = line.split()
        if parts[0] == "passes":
            result.update(passes=int(parts[1]), idle=int(parts[3]), resyncs=int(parts[5]))
        elif parts[0] == "mode":
            row = {"mode": int(parts[1])}
            plain = [p for p in parts[2:] if "=" not in p]
            for key, value in zip(plain[0::2], plain[1::2]):
                row[key] = int(value)
            row["classes"] = {k: int(v) for k, v in
                              (item.split("=") for item in parts if "=" in item)}
            result["modes"].append(row)
    return result


def pct(v):
    return f"{100.0 * v / BUDGET:.1f} %"


def table(result):
    rows = ["| mode | blocks (without console output) | mean cycles | worst instr | worst cycles "
            "| worst / 533,333 | without console output: mean cycles | worst cycles "
            "| worst / 533,333 |",
            "|---|---|---|---|---|---|---|---|---|"]
    for r in result["modes"]:
        n = max(r["blocks"], 1)
        q = max(r["quiet_blocks"], 1)
        rows.append(f"| {r['mode']} {result['names'][r['mode']]} "
                    f"| {r['blocks']} ({r['quiet_blocks']}) | {r['cyc_sum'] // n} | {r['insn_max']} | {r['cyc_max']} "
                    f"| {pct(r['insn_max'])} – {pct(r['cyc_max'])} "
                    f"| {r['quiet_cyc_sum'] // q} | {r['quiet_cyc_max']} "
                    f"| {pct(r['quiet_insn_max'])} – {pct(r['quiet_cyc_max'])} |")
    return "\n".join(rows)


def details(result):
    rows = ["| mode | mean instr | worst instr without console output | flash-miss bound, worst "
            "| FPU ops | VDIV | VSQRT | loads, stores | taken branches | soft double (calls) "
            "| exceptions |",
            "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in result["modes"]:
        n = max(r["blocks"], 1)
        c = r["classes"]
        fpu = c.get("fpu", 0) + c.get("fpu_mac", 0)
        ldst = sum(c.get(k, 0) for k in ("load", "store", "ldm_stm", "fpu_load", "fpu_store",
                                         "fpu_multiple"))
        rows.append(f"| {r['mode']} {result['names'][r['mode']]} | {r['insn_sum'] // n} "
                    f"| {r['quiet_insn_max']} | {r['bound_max']} ({pct(r['bound_max'])}) "
                    f"| {fpu // n} | {c.get('vdiv', 0) // n} | {c.get('vsqrt', 0) // n} "
                    f"| {ldst // n} | {r['taken'] // n} | {r['soft'] // n} ({r['soft_calls'] // n}) "
                    f"| {r['exceptions'] / n:.2f} |")
    return "\n".join(rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    bin_dir = os.path.join(here, "..", "build", "arm", "bin")
    ap.add_argument("--image", default=os.path.join(bin_dir, "korva_fx_an505.elf"),
                    help="firmware image (default: the arm preset's korva_fx_an505.elf)")
    ap.add_argument("--plugin", default=os.path.join(bin_dir, "korva_cycles.so"),
                    help="the QEMU plugin (default: the arm preset's korva_cycles.so)")
    ap.add_argument("--seconds-per-mode", type=float, default=1.0,
                    help="stream time each mode runs (default 1.0)")
    ap.add_argument("--details", action="store_true",
                    help="also print the per-block mean of each instruction class")
    args = ap.parse_args()
    for path, what in ((args.image, "image"), (args.plugin, "plugin")):
        if not os.path.exists(path):
            print(f"bench_emulated: no {what} {path} (build the arm preset first)",
                  file=sys.stderr)
            return 2
    try:
        result = run(args)
    except FileNotFoundError as e:
        print(f"bench_emulated: {e.filename} not found (tools/setup-debian.sh installs it)",
              file=sys.stderr)
        return 2
    except subprocess.CalledProcessError as e:
        print(f"bench_emulated: {e.cmd[0]} failed with status {e.returncode}", file=sys.stderr)
        return 2
    print(table(result))
    if args.details:
        print()
        print(details(result))
    print(f"\n{result['passes']} passes, {result['idle']} idle; per-mode means over the "
          f"blocks of each mode; share of the {BLOCK_MS:.2f} ms block at 200 MHz: lower bound "
          f"(instructions) – estimate (cycles)")
    if result["resyncs"]:
        print(f"bench_emulated: the handler tracking lost {result['resyncs']} returns",
              file=sys.stderr)
    over = [r for r in result["modes"] if r["cyc_max"] >= BUDGET]
    missing = [r for r in result["modes"] if r["blocks"] == 0]
    if missing:
        print("bench_emulated: no block measured in mode(s) " +
              ", ".join(str(r["mode"]) for r in missing), file=sys.stderr)
        return 1
    if over:
        print("FAIL: a mode's estimated worst block exceeds the budget")
        return 1
    print("every mode's estimated worst block stays below the budget")
    return 0


if __name__ == "__main__":
    sys.exit(main())
