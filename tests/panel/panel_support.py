"""Helpers of the front panel tests: a korva_sim --panel run in a scratch folder, a headless
Debian chromium driven by Selenium, and a raw WebSocket client for what a browser would not
send. Everything connects to 127.0.0.1 only."""

import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77  # CTest's skip code (set as SKIP_RETURN_CODE)


def require(found, what):
    """Skips the test when a tool is missing, or fails it under CI=true."""
    if found:
        return
    if os.environ.get("CI") == "true":
        print(f"FAIL: {what} not found (CI=true: a missing tool is a failure)")
        sys.exit(1)
    print(f"SKIP: {what} not found")
    sys.exit(SKIP)


def free_port():
    """A port no one listens on now (for a run that must come back on the same one)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PanelRun:
    """korva_sim --panel PORT ARGS (any free port unless given) with console, events and WAV
    files in a scratch folder."""

    def __init__(self, sim, args, preexec_fn=None, port=0):
        self.dir = tempfile.mkdtemp(prefix="korva_panel_")
        self.console = os.path.join(self.dir, "console.txt")
        self.events = os.path.join(self.dir, "events.txt")
        self.out = os.path.join(self.dir, "out.wav")
        self.err = open(os.path.join(self.dir, "stderr.txt"), "w+")
        self.proc = subprocess.Popen(
            [sim, "--panel", str(port), "--console", self.console, "--events", self.events,
             "--out", self.out] + args,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.err,
            preexec_fn=preexec_fn)
        self.url = None
        deadline = time.time() + 10
        while time.time() < deadline and self.url is None:
            self.err.seek(0)
            m = re.search(r"front panel on (http://127\.0\.0\.1:(\d+)/)", self.err.read())
            if m:
                self.url, self.port = m.group(1), int(m.group(2))
            else:
                time.sleep(0.02)
            if self.url is None and self.proc.poll() is not None:
                break
        if self.url is None:
            raise AssertionError(f"korva_sim printed no front panel address in 10 s: {self.state()}")

    def state(self):
        """How the run stands, for a failure: whether it exited (with its status, or the
        signal that ended it) or still runs, and its stderr so far. A run still going is
        killed."""
        code = self.proc.poll()
        if code is None:
            self.proc.kill()
            self.proc.wait()
            how = "still running (killed)"
        elif code < 0:
            how = f"ended by signal {-code}"
        else:
            how = f"exited with status {code}"
        self.err.seek(0)
        return f"{how}; its stderr: {self.err.read()!r}"

    def wait(self, timeout=60):
        code = self.proc.wait(timeout=timeout)
        self.err.seek(0)
        return code, self.err.read()

    def cleanup(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.err.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def chromium(extra_flags=()):
    """A headless chromium under Selenium, or a skip (failure under CI=true); `extra_flags`
    are added to the usual ones."""
    browser = shutil.which("chromium")
    driver_path = shutil.which("chromedriver")
    require(browser, "chromium")
    require(driver_path, "chromedriver")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        require(False, "python3-selenium")
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,1000",
                 "--autoplay-policy=no-user-gesture-required") + tuple(extra_flags):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    profile = tempfile.mkdtemp(prefix="korva_chromium_")
    options.add_argument("--user-data-dir=" + profile)
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    driver.korva_profile = profile
    return driver


def close_chromium(driver):
    try:
        driver.quit()
    finally:
        shutil.rmtree(driver.korva_profile, ignore_errors=True)


def type_on_console(driver, text):
    """Types `text` as a person does: the console takes the focus (keys go to the board only
    while it has it), then the keys."""
    from selenium.webdriver.common.action_chains import ActionChains
    driver.execute_script("document.getElementById('console').focus()")
    ActionChains(driver).send_keys(text).perform()


def wait_for(predicate, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def ws_handshake(port, host=None, origin=None, path="/ws", receive_buffer=None):
    """Opens a WebSocket by hand; returns (status code, socket)."""
    host = host or f"127.0.0.1:{port}"
    origin = origin if origin is not None else f"http://{host}"
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    request = (f"GET {path} HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
               f"Sec-WebSocket-Version: 13\r\n")
    if origin:
        request += f"Origin: {origin}\r\n"
    s.sendall((request + "\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            break
        head += chunk
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/1.1 ") else 0
    return status, s


def ws_frame(payload, opcode=1, masked=True):
    """One WebSocket frame as a client sends it (masked unless told otherwise)."""
    header = bytes([0x80 | opcode])
    n = len(payload)
    mask_bit = 0x80 if masked else 0
    if n < 126:
        header += bytes([mask_bit | n])
    elif n < 65536:
        header += bytes([mask_bit | 126]) + n.to_bytes(2, "big")
    else:
        header += bytes([mask_bit | 127]) + n.to_bytes(8, "big")
    if not masked:
        return header + payload
    mask = os.urandom(4)
    return header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


class WsPage:
    """A page's WebSocket, by hand: commands out, and a thread that reads every message in,
    keeping the state messages' times and console text (and in `arrivals` the monotonic
    clock's time each came), and the last drop count told."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=5)
        key = base64.b64encode(os.urandom(16)).decode()
        host = f"127.0.0.1:{port}"
        self.s.sendall((f"GET /ws HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\n"
                        f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                        f"Sec-WebSocket-Version: 13\r\nOrigin: http://{host}\r\n\r\n").encode())
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            byte = self.s.recv(1)
            if not byte:
                break
            head += byte
        assert head.startswith(b"HTTP/1.1 101"), f"WebSocket refused: {head[:40]!r}"
        self.lock = threading.Lock()
        self.states = []  # (simulated time, console text) of each state message
        self.arrivals = []
        self.dropped = None
        self.closed = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def send(self, text):
        self.s.sendall(ws_frame(text.encode()))

    def _recv_exact(self, n, buf):
        while len(buf) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError
            buf += chunk
        return buf

    def _read(self):
        self.s.settimeout(None)
        buf = b""
        try:
            while True:
                buf = self._recv_exact(2, buf)
                opcode, n, at = buf[0] & 0x0F, buf[1] & 0x7F, 2
                if n == 126:
                    buf = self._recv_exact(4, buf)
                    n, at = int.from_bytes(buf[2:4], "big"), 4
                elif n == 127:
                    buf = self._recv_exact(10, buf)
                    n, at = int.from_bytes(buf[2:10], "big"), 10
                buf = self._recv_exact(at + n, buf)
                payload, buf = buf[at:at + n], buf[at + n:]
                if opcode == 8:
                    break
                if opcode == 1:
                    m = json.loads(payload)
                    with self.lock:
                        if "dropped" in m:
                            self.dropped = m["dropped"]
                        elif "t" in m:
                            self.states.append((m["t"], m["console"]))
                            self.arrivals.append(time.monotonic())
        except (EOFError, OSError):
            pass
        self.closed = True

    def snapshot(self):
        with self.lock:
            return list(self.states), self.dropped

    def close(self):
        try:
            self.s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.s.close()


def rss_kb(pid):
    """The resident set of a process, in kB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmRSS for {pid}")


def cpu_seconds(pid):
    """User and system time a process has used, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
