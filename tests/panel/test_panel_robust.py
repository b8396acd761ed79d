"""The front panel cannot stop, crash or change a run: a browser that goes away mid-run,
WebSocket messages that are not commands, broken frames and requests, a client that never
reads. The run's outputs are those of the same run without a panel. A WebSocket from a
foreign Origin or for a foreign Host is refused.

Usage: test_panel_robust.py KORVA_SIM"""

import filecmp
import shutil
import math
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import wave

from panel_support import PanelRun, chromium, close_chromium, wait_for, ws_frame, ws_handshake

ARGS = ["--seconds", "15", "--press", "1.5", "--type", "2=4p"]


def write_input(path, seconds=16):
    """A sine sweep longer than the run, so that the panel run's loop never starts."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(48000)
        frames = bytearray()
        for k in range(48000 * seconds):
            t = k / 48000
            frames += int(12000 * math.sin(2 * math.pi * (200 + 50 * t) * t)).to_bytes(
                2, "little", signed=True)
        w.writeframes(bytes(frames))


def refused_handshakes(port):
    """Handshakes that must be refused, with what was wrong."""
    ours = f"127.0.0.1:{port}"
    cases = [
        ("foreign Origin", dict(origin="http://evil.example")),
        ("foreign Origin on our port", dict(origin=f"http://evil.example:{port}")),
        ("no Origin", dict(origin="")),
        ("https Origin", dict(origin=f"https://{ours}")),
        ("foreign Host (DNS rebinding)",
         dict(host=f"evil.example:{port}", origin=f"http://evil.example:{port}")),
        ("Host on another port", dict(host="127.0.0.1:1", origin="http://127.0.0.1:1")),
        ("Host another address", dict(host=f"10.0.0.1:{port}", origin=f"http://10.0.0.1:{port}")),
    ]
    for host in (ours, f"localhost:{port}"):
        status, s = ws_handshake(port, host=host)
        s.close()
        assert status == 101, f"own origin {host}: status {status}, not 101"
    for what, kw in cases:
        status, s = ws_handshake(port, **kw)
        s.close()
        assert status == 403, f"{what}: status {status}, not 403"


def abuse(port):
    """Garbage on the WebSocket and the HTTP port."""
    # Messages that are not commands, then one too long: the connection ends, the run goes on.
    status, s = ws_handshake(port)
    assert status == 101, f"own origin refused: {status}"
    for payload, opcode in [(b"garbage", 1), (b"key zz", 1), (b"key 1", 1), (b"key 123", 1),
                            (b"sw1 sideways", 1), (b"sw1 down\x00", 1), (b"\xff\xfe\x00", 1),
                            (os.urandom(50), 2), (b"", 1), (b"x" * 5000, 1)]:
        try:
            s.sendall(ws_frame(payload, opcode))
        except OSError:
            break
    s.close()
    # An unmasked client frame (a protocol error), and a frame cut short.
    for frame in (ws_frame(b"key 31", masked=False), ws_frame(b"key 31")[:5]):
        status, s = ws_handshake(port)
        assert status == 101
        s.sendall(frame)
        s.close()
    # Not HTTP at all; a request cut short; a huge header.
    for data in (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + os.urandom(64),
                 b"GET / HTTP/1.1\r\nHost: 127.0.0.1",
                 b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX: " % port + b"a" * 20000 + b"\r\n\r\n"):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        try:
            s.sendall(data)
        except OSError:
            pass
        s.close()


def http_status(port, request):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(request.encode())
    head = s.recv(4096)
    s.close()
    return int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/1.1 ") else 0


def requests(port):
    """Only GET of the page's own files, and only with our Host."""
    host = f"Host: 127.0.0.1:{port}\r\n"
    for what, request, expected in [
        ("the page", f"GET / HTTP/1.1\r\n{host}\r\n", 200),
        ("the stylesheet", f"GET /korva.css HTTP/1.1\r\n{host}\r\n", 200),
        ("a POST", f"POST / HTTP/1.1\r\n{host}Content-Length: 3\r\n\r\nkey", 405),
        ("a path out of the folder", f"GET /../korva.css HTTP/1.1\r\n{host}\r\n", 404),
        ("a file the panel does not serve", f"GET /tour.html HTTP/1.1\r\n{host}\r\n", 404),
        ("a foreign Host", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403),
        ("no Host", "GET / HTTP/1.1\r\n\r\n", 403),
    ]:
        status = http_status(port, request)
        assert status == expected, f"{what}: status {status}, not {expected}"


def interrupted(sim):
    """Ctrl-C ends a run without --seconds with status 130, and its outputs are whole."""
    run = PanelRun(sim, [])
    try:
        # A page that goes away holding SW1 lets go of it.
        status, s = ws_handshake(run.port)
        assert status == 101
        s.sendall(ws_frame(b"sw1 down"))
        time.sleep(0.1)
        s.close()
        time.sleep(0.9)
        run.proc.send_signal(signal.SIGINT)
        code, err = run.wait()
        assert code == 128 + signal.SIGINT, f"korva_sim ended with {code} on SIGINT: {err}"
        with open(run.out, "rb") as f:
            wav = f.read()
        frames = (len(wav) - 44) // 6
        assert wav[:4] == b"RIFF" and int.from_bytes(wav[4:8], "little") == len(wav) - 8
        assert frames > 40000, f"{frames} frames after 1 s"
        assert open(run.console, "rb").read().endswith(b"\r\n>")
        sw1 = [line.split() for line in open(run.events) if " sw1 " in line]
        assert [v for _, _, v in sw1] == ["1", "0"], f"SW1 events: {sw1}"
        assert float(sw1[1][0]) - float(sw1[0][0]) < 0.5, f"SW1 held {sw1} after the page left"
    finally:
        run.cleanup()


def main():
    sim = sys.argv[1]
    driver = chromium()
    scratch = tempfile.mkdtemp(prefix="korva_panel_in_")
    source = os.path.join(scratch, "sweep.wav")
    write_input(source)
    args = ARGS + ["--in", source]
    run = PanelRun(sim, args)
    stalled = []
    try:
        # A page opens, then the browser goes away mid-run.
        driver.get(run.url)
        wait_for(lambda: driver.execute_script("return window.korvaPanel.connected"), 10,
                 "the page to connect")
        close_chromium(driver)
        driver = None

        refused_handshakes(run.port)
        requests(run.port)
        abuse(run.port)
        # Clients that connect and never read what is sent to them.
        for _ in range(3):
            status, s = ws_handshake(run.port, receive_buffer=4096)
            assert status == 101
            stalled.append(s)

        # A client that reads nothing is dropped while the run goes on: after a while what
        # it has not read ends in the end of the connection.
        time.sleep(5)
        assert run.proc.poll() is None, "the run stopped early"
        for s in stalled:
            deadline = time.time() + 2
            s.settimeout(0.5)
            end = False
            try:
                while not end and time.time() < deadline:
                    end = not s.recv(65536)
            except OSError:
                end = True
            assert end, "a client that reads nothing is still being sent to"
        assert run.proc.poll() is None, "the run stopped early"
        code, err = run.wait()
        assert code == 0, f"korva_sim ended with {code}: {err}"

        # The outputs are complete: those of the same run without a panel.
        ref = os.path.join(run.dir, "ref")
        os.mkdir(ref)
        subprocess.run([sim, "--batch", "--console", os.path.join(ref, "console.txt"),
                        "--events", os.path.join(ref, "events.txt"),
                        "--out", os.path.join(ref, "out.wav")] + args, check=True)
        for name in ("console.txt", "events.txt", "out.wav"):
            assert filecmp.cmp(os.path.join(run.dir, name), os.path.join(ref, name),
                               shallow=False), f"{name} differs from the run without a panel"
        interrupted(sim)
        print("ok: the run went on; outputs identical to the run without a panel")
    finally:
        for s in stalled:
            s.close()
        if driver is not None:
            close_chromium(driver)
        run.cleanup()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
