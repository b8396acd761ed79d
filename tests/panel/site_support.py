"""Helpers of the tests of the board in the browser: the site folder served by a static file
server on 127.0.0.1 (any free port) that logs every request, and 24-bit WAVs of codes as
korva_sim and the page write them."""

import functools
import http.server
import os
import struct
import threading
import wave


class StaticSite:
    """python's http.server on 127.0.0.1, port 0, serving `folder`; `requests` logs every
    request's path as the server got it."""

    def __init__(self, folder):
        self.folder = folder
        self.requests = []
        log = self.requests

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, fmt, *args):
                log.append(self.path)

        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=folder))
        self.port = self.server.server_port
        self.url = f"http://127.0.0.1:{self.port}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.thread.join(timeout=5)
            self.server = None

    def foreign_requests(self):
        """Requests for anything but a file of the folder."""
        names = set(os.listdir(self.folder))
        bad = []
        for path in self.requests:
            name = path.split("?", 1)[0].lstrip("/")
            if path.split("?", 1)[0] != "/" and name not in names:
                bad.append(path)
        return bad


def codes_of_wav(data):
    """(channels, interleaved codes) of a 24-bit PCM WAV's bytes."""
    import io
    with wave.open(io.BytesIO(data), "rb") as w:
        assert w.getsampwidth() == 3 and w.getframerate() == 48000, "not a 48 kHz 24-bit WAV"
        raw = w.readframes(w.getnframes())
        channels = w.getnchannels()
    codes = [int.from_bytes(raw[i:i + 3], "little", signed=True) for i in range(0, len(raw), 3)]
    return channels, codes


def write_wav(path, channels, rate, width, interleaved, fmt="pcm"):
    """A WAV of interleaved integer samples of `width` bytes (fmt "pcm"), or of floats in
    -1..1 (fmt "float", 4 bytes), written by hand so that every word is known."""
    if fmt == "float":
        data = b"".join(struct.pack("<f", x) for x in interleaved)
        tag, width = 3, 4
    else:
        data = b"".join(int(x).to_bytes(width, "little", signed=True) for x in interleaved)
        tag = 1
    block = channels * width
    head = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, tag, channels, rate, rate * block, block, 8 * width)
    with open(path, "wb") as f:
        f.write(head + b"data" + struct.pack("<I", len(data)) + data)
