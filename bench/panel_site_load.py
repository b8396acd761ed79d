#!/usr/bin/python3
"""The front panel's server under load from the site folder (korva_sim --panel --site DIR),
with one page open (a plain WebSocket that reads everything):

- clients: CLIENTS clients fetch a file of 31 MiB at once, each reading it to its end. Prints
  the run's largest resident size meanwhile (sampled every 20 ms), the largest gap between
  the page's state messages (due every 20 ms), the time until all were served and whether
  every client got the whole file.
- swap: for SECONDS another process swaps, in a loop, a FIFO, a link to a private file, a
  link to /dev/zero, a file over the size limit (and, as root, a device node) in for a file
  of the site while a client requests it again and again. Prints how often the real file and
  404 came, the slowest answer, the largest gap of the page's state messages, and how long
  the run took to end after SIGINT.

Figures on a shared machine are wall-clock figures: say so when quoting them.

Usage: bench/panel_site_load.py KORVA_SIM [clients|swap] [CLIENTS|SECONDS]
       (both by default: 100 clients, 10 s)"""

import os
import shutil
import signal
import socket
import stat
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "panel"))
from panel_support import PanelRun, WsPage, rss_kb, wait_for  # noqa: E402

BIG = 31 << 20


def fetch(port, name, timeout=60):
    """(status, body length, seconds) of one GET read to the connection's end."""
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(f"GET /{name} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    head, total = b"", 0
    while b"\r\n\r\n" not in head:
        chunk = s.recv(65536)
        if not chunk:
            break
        head += chunk
    head, _, rest = head.partition(b"\r\n\r\n")
    total = len(rest)
    while True:
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        total += len(chunk)
    s.close()
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/1.1 ") else 0
    return status, total, time.monotonic() - start


def largest_gap(times):
    return max((b - a for a, b in zip(times, times[1:])), default=0.0)


class RssWatch:
    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, 0, threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.stop.is_set():
            try:
                self.peak = max(self.peak, rss_kb(self.pid))
            except (OSError, AssertionError):
                return
            time.sleep(0.02)

    def end(self):
        self.stop.set()
        self.thread.join()
        return self.peak


def ended_by_sigint(run):
    start = time.monotonic()
    os.kill(run.proc.pid, signal.SIGINT)
    code, _ = run.wait(30)
    return code, time.monotonic() - start


def clients(sim, scratch, count):
    site = os.path.join(scratch, "site")
    os.makedirs(site)
    with open(os.path.join(site, "big.wasm"), "wb") as f:
        f.write(os.urandom(1 << 20) * (BIG >> 20))
    run = PanelRun(sim, ["--site", site])
    page = None
    try:
        page = WsPage(run.port)
        wait_for(lambda: page.snapshot()[0], 5, "a state message")
        before = rss_kb(run.proc.pid)
        watch = RssWatch(run.proc.pid)
        results = [None] * count

        def client(i):
            try:
                results[i] = fetch(run.port, "big.wasm")
            except OSError as e:
                results[i] = (0, 0, str(e))

        threads = [threading.Thread(target=client, args=(i,)) for i in range(count)]
        start = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        took = time.monotonic() - start
        peak = watch.end()
        arrivals = [a for a in page.arrivals if start <= a <= start + took]
        whole = sum(1 for r in results if r[0] == 200 and r[1] == BIG)
        code, end_s = ended_by_sigint(run)
        print(f"clients: {count} x {BIG >> 20} MiB in {took:.1f} s, {whole} whole; RSS "
              f"{before // 1024} MB before, at most {peak // 1024} MB meanwhile; the page's "
              f"state messages: {len(arrivals)}, largest gap {largest_gap(arrivals) * 1000:.0f} "
              f"ms; SIGINT: exit {code} after {end_s:.2f} s")
    finally:
        if page is not None:
            page.close()
        run.cleanup()


def swap(sim, scratch, seconds):
    site = os.path.join(scratch, "swap-site")
    spare = os.path.join(site, "spare")  # a folder: never served
    os.makedirs(spare)
    real = b"<!DOCTYPE html><title>the real one</title>"
    private = os.path.join(scratch, "private.txt")
    with open(private, "wb") as f:
        f.write(b"nobody else's")
    os.chmod(private, 0o600)
    things = {"real": os.path.join(spare, "real"), "fifo": os.path.join(spare, "fifo"),
              "link": os.path.join(spare, "link"), "zero": os.path.join(spare, "zero"),
              "large": os.path.join(spare, "large")}
    with open(things["real"], "wb") as f:
        f.write(real)
    os.mkfifo(things["fifo"])
    os.symlink(private, things["link"])
    os.symlink("/dev/zero", things["zero"])
    with open(things["large"], "wb") as f:
        f.truncate(33 << 20)
    if os.geteuid() == 0:
        things["device"] = os.path.join(spare, "device")
        os.mknod(things["device"], 0o666 | stat.S_IFCHR, os.makedev(1, 5))  # /dev/zero's
    target = os.path.join(site, "index.html")
    stop = threading.Event()

    def swapper():
        tmp = os.path.join(spare, "next")
        while not stop.is_set():
            for name in things:
                os.link(things[name], tmp, follow_symlinks=False)
                os.replace(tmp, target)

    run = PanelRun(sim, ["--site", site])
    page = None
    try:
        page = WsPage(run.port)
        wait_for(lambda: page.snapshot()[0], 5, "a state message")
        thread = threading.Thread(target=swapper, daemon=True)
        thread.start()
        served, slowest, wrong = {}, 0.0, 0
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            s = socket.create_connection(("127.0.0.1", run.port), timeout=5)
            t0 = time.monotonic()
            s.sendall(f"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{run.port}\r\n\r\n".encode())
            data = b""
            try:
                while len(data) < 1 << 20:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            except socket.timeout:
                data = b"HTTP/1.1 000 no answer"
            s.close()
            slowest = max(slowest, time.monotonic() - t0)
            status = data[9:12].decode()
            served[status] = served.get(status, 0) + 1
            if status == "200" and data.partition(b"\r\n\r\n")[2] != real:
                wrong += 1
        took = time.monotonic() - start
        stop.set()
        thread.join()
        arrivals = [a for a in page.arrivals if start <= a <= start + took]
        code, end_s = ended_by_sigint(run)
        print(f"swap: {seconds:.0f} s of {', '.join(things)} swapped in: answers {served}, "
              f"{wrong} not the real file, slowest {slowest * 1000:.0f} ms; the page's state "
              f"messages: largest gap {largest_gap(arrivals) * 1000:.0f} ms; SIGINT: exit {code}"
              f" after {end_s:.2f} s")
    finally:
        stop.set()
        if page is not None:
            page.close()
        run.cleanup()


def main():
    sim = sys.argv[1]
    what = sys.argv[2] if len(sys.argv) > 2 else None
    amount = float(sys.argv[3]) if len(sys.argv) > 3 else None
    scratch = tempfile.mkdtemp(prefix="korva_site_load_")
    try:
        if what in (None, "clients"):
            clients(sim, scratch, int(amount or 100))
        if what in (None, "swap"):
            swap(sim, scratch, amount or 10)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
