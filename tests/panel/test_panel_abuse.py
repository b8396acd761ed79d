"""The front panel run under abuse: a page flooding keys, an input that cannot be read again
(a FIFO) or whose file is gone, and more connections than the process has descriptors.

- A key flood from one page: the run's memory stays where it is without the flood, another
  page's key is answered within 1 s of simulated time and each of its SW1 presses and
  releases is applied when sent, and the flooding page is told how many keys were dropped.
- A FIFO input plays once and then the codec hears silence: the outputs are those of the
  offline run of the same input file.
- An input file removed after the start plays in a loop all the same: the outputs are those
  of an offline run of the input repeated.
- Out of descriptors, the server does not spin, and an open page is still served.
- A key from a page while a scripted text (--type) is still on the console line waits for
  the text to go out, then goes: nothing lands on top of the text.
- Stopped (SIGSTOP, as Ctrl-Z) for a few seconds with a page that reads everything and one
  that reads slowly, then continued: the board catches up in a burst, the page that keeps up
  is still served, the slow one may be dropped, and Ctrl-C then ends the run with exit 130 and
  outputs that are those of the offline run up to where it stopped.

Usage: test_panel_abuse.py KORVA_SIM [FLOOD_SECONDS]"""

import filecmp
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import wave

from panel_support import (PanelRun, WsPage, cpu_seconds, rss_kb, wait_for, ws_frame,
                           ws_handshake)

STATUS = "volume(0, 1, 2) = ("
LINE_BYTES_PER_S = 11520  # 115200 bit/s, 10 bits a byte


def write_tone(path, seconds, repeat=1):
    """A 48 kHz stereo WAV of a tone with a changing level, `repeat` times over."""
    frames = bytearray()
    for k in range(48000 * seconds):
        v = ((k * 37) % 2000 - 1000) * (1 + (k // 4800) % 7)
        frames += v.to_bytes(2, "little", signed=True) + (-v).to_bytes(2, "little", signed=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(bytes(frames) * repeat)


def offline(sim, folder, args):
    """The same outputs from a run without the panel, in `folder`."""
    os.mkdir(folder)
    done = subprocess.run([sim, "--batch", "--console", os.path.join(folder, "console.txt"),
                           "--events", os.path.join(folder, "events.txt"),
                           "--out", os.path.join(folder, "out.wav")] + args,
                          capture_output=True, text=True)
    assert done.returncode == 0, f"offline run: exit {done.returncode}: {done.stderr}"


def same_outputs(run, folder, what):
    for name in ("console.txt", "events.txt", "out.wav"):
        assert filecmp.cmp(os.path.join(run.dir, name), os.path.join(folder, name),
                           shallow=False), f"{name} differs from {what}"


def ended_well(run, timeout=60):
    try:
        code, err = run.wait(timeout)
    except subprocess.TimeoutExpired:
        run.proc.kill()
        code, err = run.wait()
        raise AssertionError(f"korva_sim still running after {timeout} s: {err}")
    assert code == 0, f"korva_sim ended with {code}: {err}"
    return err


def flood_scenario(sim, flood_s, flood):
    """One run with two pages: the first floods keys (or, without `flood`, only listens),
    the second presses SW1 and types p during the flood. Returns what was measured."""
    run = PanelRun(sim, ["--seconds", str(flood_s + 5)])
    flooder = other = None
    try:
        flooder, other = WsPage(run.port), WsPage(run.port)
        wait_for(lambda: other.snapshot()[0], 5, "a state message")
        sent = [0]
        stop = threading.Event()
        # 'k' is a key the firmware ignores: the flood leaves nothing in the console.
        burst = b"".join(ws_frame(b"key 6b") for _ in range(500))

        def pour():
            while not stop.is_set():
                flooder.s.sendall(burst)
                sent[0] += 500

        pourer = threading.Thread(target=pour, daemon=True)
        if flood:
            pourer.start()
        start = time.time()
        time.sleep(1)
        # Presses of 0.3 s while the flood goes on, then p.
        presses = []
        for _ in range(4):
            presses.append(time.time())
            other.send("sw1 down")
            time.sleep(0.3)
            other.send("sw1 up")
            time.sleep(0.4)
        states, _ = other.snapshot()
        asked_at = states[-1][0]
        other.send("key 70")
        time.sleep(max(0.0, flood_s - (time.time() - start)))
        rss = rss_kb(run.proc.pid)
        stop.set()
        if flood:
            pourer.join(timeout=10)
        # What was on its way is read and dropped by now; the count then settles.
        dropped, settled = None, time.time() + 10
        while time.time() < settled:
            time.sleep(0.5)
            last, dropped = dropped, flooder.snapshot()[1]
            if last == dropped and (dropped or not flood):
                break
        flooded_s = time.time() - start
        states, _ = other.snapshot()
        ended_well(run)
        text, answered_at = "", None
        for t, console in states:
            text += console
            if t >= asked_at and STATUS in text and answered_at is None:
                answered_at = t
        assert answered_at is not None, "the other page's p was never answered"
        sw1 = [line.split() for line in open(run.events) if " sw1 " in line]
        return dict(rss=rss, sent=sent[0], dropped=dropped, flooded_s=flooded_s,
                    answer_s=answered_at - asked_at, sw1=sw1,
                    console=open(run.console).read())
    finally:
        for page in (flooder, other):
            if page is not None:
                page.close()
        run.cleanup()


def key_flood(sim, scratch, flood_s):
    quiet = flood_scenario(sim, flood_s, False)
    loud = flood_scenario(sim, flood_s, True)
    for what, m in (("without the flood", quiet), ("under the flood", loud)):
        values = [v for _, _, v in m["sw1"]]
        assert values == ["1", "0"] * 4, f"{what}: SW1 events {m['sw1']}, not 4 presses"
        holds = [float(m["sw1"][i + 1][0]) - float(m["sw1"][i][0]) for i in range(0, 8, 2)]
        assert all(0.15 < h < 0.6 for h in holds), f"{what}: SW1 held {holds}, sent as 0.3 s"
        assert m["answer_s"] < 1.0, f"{what}: p answered {m['answer_s']:.3f} s late"
        assert STATUS in m["console"], f"{what}: no status line in the console file"
    assert loud["dropped"], f"the flooding page was told no drops ({loud['sent']} keys sent)"
    taken = loud["sent"] - loud["dropped"]
    most = LINE_BYTES_PER_S * (loud["flooded_s"] + 1)  # what the line carried, and a backlog
    assert 0 < taken <= most, (f"{loud['sent']} keys sent, {loud['dropped']} dropped: "
                               f"{taken} taken in {loud['flooded_s']:.1f} s, more than the line")
    grown = loud["rss"] - quiet["rss"]
    # Under AddressSanitizer freed blocks wait in its quarantine (up to 256 MB) before they
    # are reused, so the resident size there says nothing about what the program keeps.
    if not os.environ.get("KORVA_SANITIZED"):
        assert grown < 2048, f"RSS {loud['rss']} kB under the flood, {quiet['rss']} kB without"
    return (f"{loud['sent']} keys in {loud['flooded_s']:.1f} s, {loud['dropped']} dropped; "
            f"RSS {quiet['rss']} kB without, {loud['rss']} kB with; p answered after "
            f"{loud['answer_s']:.3f} s simulated")


def fifo_input(sim, scratch, _):
    source = os.path.join(scratch, "fifo_source.wav")
    write_tone(source, 2)
    fifo = os.path.join(scratch, "in.fifo")
    os.mkfifo(fifo)

    def feed():
        with open(source, "rb") as f, open(fifo, "wb") as out:
            shutil.copyfileobj(f, out)

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    args = ["--seconds", "5"]
    run = PanelRun(sim, args + ["--in", fifo])
    try:
        err = ended_well(run, 20)
        assert "cannot be played again (it cannot seek): silence from 2.000000000 s on" in err, \
            f"no note of the silence: {err}"
        offline(sim, os.path.join(run.dir, "ref"), args + ["--in", source])
        same_outputs(run, os.path.join(run.dir, "ref"), "the offline run of the input")
    finally:
        run.cleanup()
    return "played once, then silence, outputs those of the offline run"


def deleted_input(sim, scratch, _):
    source = os.path.join(scratch, "deleted.wav")
    write_tone(source, 2)
    repeated = os.path.join(scratch, "repeated.wav")
    write_tone(repeated, 2, repeat=3)
    args = ["--seconds", "5"]
    run = PanelRun(sim, args + ["--in", source])
    try:
        os.remove(source)
        err = ended_well(run)
        assert "cannot be played again" not in err, err
        offline(sim, os.path.join(run.dir, "ref"), args + ["--in", repeated])
        same_outputs(run, os.path.join(run.dir, "ref"), "the offline run of the input repeated")
    finally:
        run.cleanup()
    return "looped from memory; outputs those of the offline run of the input repeated"


def out_of_descriptors(sim, scratch, _):
    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

    run = PanelRun(sim, ["--seconds", "12"], preexec_fn=low_limit)
    page = None
    idle = []
    try:
        page = WsPage(run.port)
        wait_for(lambda: page.snapshot()[0], 5, "a state message")
        for _ in range(100):
            idle.append(socket.create_connection(("127.0.0.1", run.port), timeout=5))
        time.sleep(0.5)
        cpu0, states0 = cpu_seconds(run.proc.pid), len(page.snapshot()[0])
        time.sleep(2)
        cpu1, states1 = cpu_seconds(run.proc.pid), len(page.snapshot()[0])
        share = (cpu1 - cpu0) / 2
        assert share < 0.5, f"{share:.0%} of a core with descriptors used up"
        assert states1 - states0 > 50, f"the open page got {states1 - states0} messages in 2 s"
        for s in idle:
            s.close()
        idle = []
        # Connections are taken again once descriptors are free.
        wait_for(lambda: http_ok(run.port), 5, "the page served again")
        ended_well(run)
    finally:
        for s in idle:
            s.close()
        if page is not None:
            page.close()
        run.cleanup()
    return f"{share:.0%} of a core while out of descriptors; the open page kept its messages"


def key_during_script(sim, scratch, _):
    text = "0" * 30000  # 2.6 s of the line from 0.2 s on
    run = PanelRun(sim, ["--seconds", "4", "--type", "0.2=" + text])
    page = None
    try:
        page = WsPage(run.port)
        wait_for(lambda: any(t >= 0.5 for t, _ in page.snapshot()[0]), 10, "the run at 0.5 s")
        asked_at = page.snapshot()[0][-1][0]
        assert asked_at < 2.5, f"the page was too late for the text: {asked_at} s"
        page.send("key 35")
        ended_well(run)
        console = open(run.console, encoding="latin-1", newline="").read()
        assert ">" + text + "5\r\nOperation mode(5) -> Tremolo\r\n" in console, (
            f"not the whole text and then the key: {console.count('0')} zeros, "
            f"{console.count('Operation mode(5)')} mode 5 announcements")
    finally:
        if page is not None:
            page.close()
        run.cleanup()
    return f"the key sent at {asked_at:.2f} s followed the text's 30000 bytes"


def wav_frames(path):
    """(frames, data bytes) of korva_sim's 24-bit stereo WAV, its header checked to be whole:
    the RIFF and data sizes those of the file."""
    raw = open(path, "rb").read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", f"{path}: not a WAV"
    assert int.from_bytes(raw[4:8], "little") == len(raw) - 8, f"{path}: RIFF size not the file's"
    at = 12
    while at + 8 <= len(raw):
        size = int.from_bytes(raw[at + 4:at + 8], "little")
        if raw[at:at + 4] == b"data":
            data = raw[at + 8:at + 8 + size]
            assert len(data) == size and at + 8 + size == len(raw), f"{path}: data cut short"
            return size // 6, data
        at += 8 + size + (size & 1)
    raise AssertionError(f"{path}: no data chunk")


def stopped_and_continued(sim, scratch, _):
    run = PanelRun(sim, [])
    page = slow = None
    try:
        page = WsPage(run.port)
        # A page with a small receive buffer that takes 1 KiB every 4 ms: it keeps up with the
        # board's pace, but not with the burst after a stop, while writes to it still complete.
        status, slow = ws_handshake(run.port, receive_buffer=4096)
        assert status == 101, f"the slow page's WebSocket was refused ({status})"

        def sip():
            slow.settimeout(None)
            try:
                while slow.recv(1024):
                    time.sleep(0.004)
            except OSError:
                pass

        threading.Thread(target=sip, daemon=True).start()
        wait_for(lambda: page.snapshot()[0], 5, "a state message")
        for stop_s in (3, 1):
            time.sleep(0.5)
            os.kill(run.proc.pid, signal.SIGSTOP)
            time.sleep(stop_s)
            before = len(page.snapshot()[0])
            os.kill(run.proc.pid, signal.SIGCONT)
            time.sleep(1)
            assert run.proc.poll() is None, f"after {stop_s} s stopped: {run.state()}"
            assert not page.closed, f"the page that keeps up was dropped after {stop_s} s stopped"
            got = len(page.snapshot()[0]) - before
            assert got > 50 * stop_s, f"{got} state messages in the second after the stop"
        os.kill(run.proc.pid, signal.SIGINT)
        try:
            code, err = run.wait(20)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"no end 20 s after SIGINT: {run.state()}")
        assert code == 130, f"korva_sim ended with {code}: {err}"
        left = [n for n in os.listdir(run.dir) if n.endswith(".part")]
        assert not left, f"temporary files left: {left}"
        ref = os.path.join(run.dir, "ref")
        offline(sim, ref, ["--seconds", "8"])
        frames, data = wav_frames(run.out)
        ref_frames, ref_data = wav_frames(os.path.join(ref, "out.wav"))
        assert 48000 * 3 < frames < ref_frames, f"{frames} frames written"
        assert data == ref_data[:len(data)], "out.wav is not the offline run's up to its end"
        for name in ("console.txt", "events.txt"):
            mine = open(os.path.join(run.dir, name), "rb").read()
            theirs = open(os.path.join(ref, name), "rb").read()
            assert mine and theirs.startswith(mine), f"{name} is not the offline run's start"
    finally:
        for s in (page, slow):
            if s is not None:
                s.close()
        run.cleanup()
    return f"stopped 3 s and 1 s; {frames} frames, outputs the offline run's up to there"


def http_ok(port):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=1)
        s.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        ok = s.recv(64).startswith(b"HTTP/1.1 200")
        s.close()
        return ok
    except OSError:
        return False


CASES = [
    ("key flood from one page", key_flood),
    ("FIFO input", fifo_input),
    ("input deleted after the start", deleted_input),
    ("out of descriptors", out_of_descriptors),
    ("a key during a scripted text", key_during_script),
    ("stopped and continued", stopped_and_continued),
]


def main():
    sim = sys.argv[1]
    flood_s = float(sys.argv[2]) if len(sys.argv) > 2 else 8
    scratch = tempfile.mkdtemp(prefix="korva_panel_abuse_")
    failed = []
    try:
        for name, case in CASES:
            try:
                print(f"ok: {name}: {case(sim, scratch, flood_s)}", flush=True)
            except AssertionError as e:
                print(f"FAIL: {name}: {e}", flush=True)
                failed.append(name)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
