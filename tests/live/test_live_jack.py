#!/usr/bin/python3
"""korva_sim --live on a JACK server with its dummy backend, played and recorded by a JACK
client of this test.

The client plays a known signal into korva_sim's input ports and records its output ports.
Checked: in mode 0 the recording is the signal delayed by a fixed number of frames, equal
sample for sample after the firmware's two conversions; a mode key typed at a known simulated
time changes the output from the next block on; the run reports no xrun; and what the live
run recorded with --out is the same bytes as an offline run of the input the codec heard.

Usage: test_live_jack.py KORVA_SIM. Exit 77 (skipped) without jackd or the jack module,
unless CI=true, where that is a failure.
"""
import array
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

SKIP = 77
RATE = 48000
PERIOD = int(os.environ.get("KORVA_TEST_PERIOD", "256"))  # frames per server period
SECONDS = 6
KEY_AT = 3.0  # simulated seconds
KEY = "3"  # Distortion
THRU_DELAY = 320  # codec frames from input to output in mode 0
BLOCK = 128
# Output frame k plays ring position 57056 + k, so blocks start at frames 32 mod 128.
BLOCK_PHASE = 32


def unavailable(why):
    if os.environ.get("CI") == "true":
        print(f"FAIL: {why} (required under CI=true)")
        sys.exit(1)
    print(f"SKIP: {why}")
    sys.exit(SKIP)


try:
    import jack
except ImportError:
    unavailable("the jack module for /usr/bin/python3 (python3-jack-client) is missing")
if shutil.which("jackd") is None:
    unavailable("jackd (jackd2) is missing")


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


DIVISOR = struct.unpack("f", struct.pack("I", 0x4F000001))[0]


def thru(code):
    """A 24-bit input code through the firmware's input and output conversions (mode 0)."""
    v = ((code & 0xFFFFFF) << 8) & 0xFFFFFFFF
    v = v - (1 << 32) if v >= 1 << 31 else v
    x = f32(f32(float(v)) / DIVISOR)
    s = f32(f32(f32(x + 1.0) * 0.5) * 16777216.0)
    t = f32(s + 0.5)
    out = (int(t) - 8388608) & 0xFFFFFF
    return out - (1 << 24) if out >= 1 << 23 else out


def signal(n, seed):
    """Pseudo-random codes within +-2^22, the first one far from zero."""
    codes = []
    state = seed
    for _ in range(n):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        codes.append((state >> 8) % (1 << 23) - (1 << 22))
    codes[0] = 1 << 21
    return codes


def read_wav_codes(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 2 and w.getsampwidth() == 3
        data = w.readframes(w.getnframes())
    codes = [int.from_bytes(data[i : i + 3], "little", signed=True) for i in range(0, len(data), 3)]
    return codes[0::2], codes[1::2], data


def write_wav_codes(path, left, right):
    frames = bytearray()
    for l, r in zip(left, right):
        frames += l.to_bytes(3, "little", signed=True) + r.to_bytes(3, "little", signed=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(3)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


def first_nonzero(values):
    return next(i for i, v in enumerate(values) if v != 0)


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.count += 1
        return ok


def start_server(name, env):
    jack.set_error_function(lambda message: None)  # "cannot connect" while it starts
    jack.set_info_function(lambda message: None)
    output = tempfile.TemporaryFile(mode="w+")
    server = subprocess.Popen(
        ["jackd", "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
        env=env,
        stdout=output,
        stderr=subprocess.STDOUT,
    )
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and server.poll() is None:
        try:
            probe = jack.Client("korva_probe", no_start_server=True, servername=name)
            probe.close()
            return server
        except jack.JackError:
            time.sleep(0.1)
    code = server.poll()
    if code is None:
        server.kill()
        server.wait()
    how = "still running after 10 s" if code is None else f"exited with status {code}"
    output.seek(0)
    raise RuntimeError(f"jackd did not start: {how}; its output: {output.read()!r}")


def main():
    korva_sim = sys.argv[1]
    name = f"korva_live_test_{os.getpid()}"
    env = dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_START_SERVER="1")
    scratch = tempfile.mkdtemp(prefix="korva_live_")
    server = start_server(name, env)
    failures = Failures()
    try:
        run(korva_sim, name, env, scratch, failures)
    finally:
        server.terminate()
        server.wait(timeout=10)
        shutil.rmtree(scratch)
    print("PASS" if failures.count == 0 else f"{failures.count} check(s) failed")
    return 0 if failures.count == 0 else 1


def run(korva_sim, name, env, scratch, failures):
    n = (SECONDS + 2) * RATE
    sig_left = signal(n, 1)
    sig_right = signal(n, 2)  # the firmware never listens to it
    play_left = array.array("f", (c / 8388608.0 for c in sig_left))
    play_right = array.array("f", (c / 8388608.0 for c in sig_right))
    rec_left = array.array("f")
    rec_right = array.array("f")

    client = jack.Client("korva_test", no_start_server=True, servername=name)
    outs = [client.outports.register(f"out_{i}") for i in (1, 2)]
    ins = [client.inports.register(f"in_{i}") for i in (1, 2)]
    state = {"playing": False, "pos": 0}
    lock = threading.Lock()

    @client.set_process_callback
    def process(frames):
        with lock:
            playing = state["playing"]
        for port, source in zip(outs, (play_left, play_right)):
            buf = memoryview(port.get_buffer()).cast("B").cast("f")
            pos = state["pos"]
            if playing and pos + frames <= len(source):
                buf[:] = source[pos : pos + frames]
            else:
                buf[:] = array.array("f", bytes(4 * frames))
        if playing:
            if state["pos"] == 0:
                state["start"] = len(rec_left)  # the recording's frame of the signal's first
            state["pos"] += frames
        rec_left.frombytes(memoryview(ins[0].get_buffer()).tobytes())
        rec_right.frombytes(memoryview(ins[1].get_buffer()).tobytes())

    out_path = os.path.join(scratch, "live.wav")
    events_path = os.path.join(scratch, "live.events")
    args = ["--live", "--no-connect", "--batch", "--seconds", str(SECONDS)]
    args += ["--type", f"{KEY_AT}={KEY}", "--console", os.path.join(scratch, "live.console")]
    with client:
        sim = subprocess.Popen(
            [korva_sim] + args + ["--out", out_path, "--events", events_path],
            env=env,
            stdin=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
        )
        deadline = time.monotonic() + 10
        while len(client.get_ports("korva_sim:")) < 4 and time.monotonic() < deadline:
            time.sleep(0.01)
        korva_in = client.get_ports("korva_sim:", is_input=True, is_audio=True)
        korva_out = client.get_ports("korva_sim:", is_output=True, is_audio=True)
        pairs = list(zip(outs, korva_in)) + list(zip(korva_out, ins))
        # The ports take connections once korva_sim's client is active.
        while pairs and time.monotonic() < deadline:
            try:
                client.connect(*pairs[0])
                pairs.pop(0)
            except jack.JackError:
                time.sleep(0.01)
        with lock:
            state["playing"] = True
        _, err = sim.communicate(timeout=SECONDS * 4 + 20)
    print(err.strip())
    if not failures.check(sim.returncode == 0, f"korva_sim --live exits 0 ({sim.returncode})"):
        return
    with open(events_path) as f:
        xruns = [line for line in f if line.split()[1:2] == ["xrun"]]
    failures.check(" 0 xruns " in err and not xruns, "no xrun reported or logged")

    out_left, out_right, out_bytes = read_wav_codes(out_path)
    frames = len(out_left)
    failures.check(frames >= SECONDS * RATE - 32, f"--out holds the run ({frames} frames)")
    failures.check(all(r == 0 for r in out_right), "the right channel is silent")

    # What the device played is what the codec sent, sample for sample.
    rec_codes = [x * 8388608.0 for x in rec_left]
    failures.check(all(c == int(c) for c in rec_codes), "every recorded sample is a 24-bit code")
    rec_codes = [int(c) for c in rec_codes]
    b = first_nonzero(rec_codes) - first_nonzero(out_left)
    span = min(frames, len(rec_codes) - b)
    failures.check(
        b >= 0 and span > frames - 4 * PERIOD and rec_codes[b : b + span] == out_left[:span],
        f"the recording is the codec's output {b} frames late",
    )
    failures.check(all(x == 0.0 for x in rec_right), "the recorded right channel is silent")

    # The codec heard the signal a frames after its first frame (silence before).
    a = first_nonzero(out_left) - THRU_DELAY
    heard = [0] * a + sig_left[: frames - a]
    expected = [0] * THRU_DELAY + [thru(c) for c in heard[: frames - THRU_DELAY]]
    change = next((k for k in range(frames) if out_left[k] != expected[k]), frames)
    key_frame = round(KEY_AT * RATE)
    failures.check(a >= 0, f"the codec heard the signal from frame {a}")
    # Mode 0 up to the key: the signal, delayed by a fixed number of frames (device, codec
    # lead and firmware together), equal sample for sample after the two conversions.
    delay = b + THRU_DELAY + a
    thru_part = [rec_codes[j] == thru(sig_left[j - delay]) for j in range(delay, b + change)]
    failures.check(
        change > key_frame and all(thru_part) and len(thru_part) > RATE,
        f"mode 0: the recording is the signal {delay} frames late for {len(thru_part)} frames",
    )
    # From the port back to the port: the firmware's delay, the codec's lead of one pair of
    # buffers, the board's period, and whole periods of the server's graph.
    through = delay - state["start"]
    extra = through - (THRU_DELAY + 32 + PERIOD)
    failures.check(
        extra >= 0 and extra % PERIOD == 0 and extra <= 2 * PERIOD,
        f"the way through korva_sim takes {through} frames ({extra // PERIOD} server periods)",
    )
    # The key changes the output from the next block on: the first changed frame starts a
    # block, the block that was being received when the key arrived (its last input frame
    # came after the key).
    block_input_end = change - THRU_DELAY + BLOCK
    failures.check(
        (change - BLOCK_PHASE) % BLOCK == 0 and key_frame < block_input_end <= key_frame + BLOCK,
        f"key {KEY} at frame {key_frame}: the output changes from frame {change}, a block start",
    )
    different = sum(out_left[k] != expected[k] for k in range(change, min(frames, change + BLOCK)))
    failures.check(different > BLOCK // 2, f"the new mode shapes that block ({different} of 128)")

    # The same bits as offline: the input the codec heard, run offline with the same key.
    heard_path = os.path.join(scratch, "heard.wav")
    heard_right = [0] * a + sig_right[: frames - a]
    write_wav_codes(heard_path, heard + [0] * RATE, heard_right + [0] * RATE)
    offline_path = os.path.join(scratch, "offline.wav")
    offline = subprocess.run(
        [korva_sim, "--batch", "--in", heard_path, "--out", offline_path]
        + ["--seconds", str(SECONDS), "--type", f"{KEY_AT}={KEY}"]
        + ["--console", os.path.join(scratch, "offline.console")],
        stdin=subprocess.DEVNULL,
        capture_output=True,
    )
    failures.check(offline.returncode == 0, "the offline run exits 0")
    _, _, offline_bytes = read_wav_codes(offline_path)
    failures.check(offline_bytes == out_bytes, "--out of the live run equals the offline run")


if __name__ == "__main__":
    sys.exit(main())
