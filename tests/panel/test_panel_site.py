"""korva_sim --panel --site DIR serves the plain files directly in DIR beside the panel's own,
with their content types, under the panel's Host checks; nothing outside DIR, in a folder of
it, hidden or behind a symbolic link, and the panel's own files stay its own whatever the
query. Only origin-form targets are taken. Site files answer range requests (206, 416) and
conditional ones (304) as a static server does, HEAD with the header alone. A FIFO, a link or
a file too large swapped in at a file's name by another process, again and again, is never
served, and nothing the server does meanwhile waits: pages and requests are answered.

Usage: test_panel_site.py KORVA_SIM"""

import os
import shutil
import socket
import sys
import tempfile
import threading
import time

from panel_support import PanelRun, WsPage, wait_for


def request(port, target, host=None, method="GET", headers=()):
    """(status, headers, body) of one request, read to the connection's end."""
    host = host if host is not None else f"127.0.0.1:{port}"
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    extra = "".join(f"{k}: {v}\r\n" for k, v in headers)
    s.sendall(f"{method} {target} HTTP/1.1\r\nHost: {host}\r\n{extra}\r\n".encode())
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ", 2)[1]) if lines[0].startswith("HTTP/1.1 ") else 0
    fields = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    return status, fields, body


def plain_files(port, files, wasm):
    for target, status, kind, body in [
        ("/index.html", 200, "text/html; charset=utf-8", files["index.html"]),
        ("/index.html?v=2", 200, "text/html; charset=utf-8", files["index.html"]),
        ("/korva.wasm", 200, "application/wasm", wasm),
        ("/logo.svg", 200, "image/svg+xml", files["logo.svg"]),
        ("/favicon.svg", 200, "image/svg+xml", None),  # the panel's own
        ("/a-b_c.js", 200, "text/javascript; charset=utf-8", b"1;"),
        ("/", 200, "text/html; charset=utf-8", None),  # the panel's own page
        ("/transport-socket.js", 200, "text/javascript; charset=utf-8", None),
        ("/.hidden", 404, None, None),
        ("/sub/inner.js", 404, None, None),
        ("/sub", 404, None, None),
        ("/../outside.txt", 404, None, None),
        ("/..%2foutside.txt", 404, None, None),
        ("/link.txt", 404, None, None),
        ("/missing.js", 404, None, None),
        ("//etc/passwd", 404, None, None),
        ("/empty.txt", 200, "application/octet-stream", b""),
        # Not in origin form: nothing of ours.
        ("?index.html", 400, None, None),
        ("index.html", 400, None, None),
        (f"http://127.0.0.1:{port}/index.html", 400, None, None),
        ("*", 400, None, None),
    ]:
        got, headers, data = request(port, target)
        assert got == status, f"{target}: status {got}, not {status}"
        if kind:
            assert headers.get("content-type") == kind, f"{target}: {headers.get('content-type')}"
        if body is not None:
            assert data == body, f"{target}: {len(data)} bytes, not the file's {len(body)}"
    got, _, _ = request(port, "/index.html", host="evil.example")
    assert got == 403, f"a foreign Host got {got} for a site file"


def panel_files_stay_the_panels(port, files):
    """The panel's own files, whatever the query and whatever the site holds of their names."""
    for name in ("panel.js", "panel.html", "korva.css"):
        _, _, own = request(port, "/" + name)
        assert own and own != files[name], f"/{name} is the site's"
        for query in ("?v=1", "?x", "?1", "?"):
            got, _, data = request(port, "/" + name + query)
            assert got == 200 and data == own, f"/{name}{query} is not the panel's own"
    _, _, page = request(port, "/")
    _, _, again = request(port, "/?index.html")
    assert page == again and b'data-transport="socket"' in page, "/? is not the panel's page"


def ranges(port, wasm):
    size = len(wasm)
    for value, status, part in [
        ("bytes=0-9", 206, (0, 10)),
        ("bytes=100-", 206, (100, size - 100)),
        ("bytes=-16", 206, (size - 16, 16)),
        ("bytes=2000-99999", 206, (2000, size - 2000)),
        ("bytes=-99999", 206, (0, size)),
        ("bytes=5000-", 416, None),
        ("bytes=-0", 416, None),
        ("bytes=0-1,5-6", 200, None),  # several ranges: the whole file
        ("bytes=9-3", 200, None),
        ("items=0-9", 200, None),
    ]:
        got, headers, data = request(port, "/korva.wasm", headers=[("Range", value)])
        assert got == status, f"Range {value}: status {got}, not {status}"
        assert headers.get("accept-ranges") == "bytes"
        if status == 206:
            first, length = part
            assert data == wasm[first:first + length], f"Range {value}: not those bytes"
            assert headers.get("content-range") == f"bytes {first}-{first + length - 1}/{size}", \
                f"Range {value}: {headers.get('content-range')}"
        elif status == 416:
            assert headers.get("content-range") == f"bytes */{size}" and not data
        else:
            assert data == wasm, f"Range {value}: not the whole file"
    # HEAD: the length it would send, no body.
    got, headers, data = request(port, "/korva.wasm", method="HEAD")
    assert got == 200 and headers.get("content-length") == str(size) and not data
    got, headers, data = request(port, "/korva.wasm", method="HEAD",
                                 headers=[("Range", "bytes=10-19")])
    assert got == 206 and headers.get("content-length") == "10" and not data


def conditional(port, wasm):
    _, headers, _ = request(port, "/korva.wasm")
    etag, modified = headers.get("etag"), headers.get("last-modified")
    assert etag and etag.startswith('"') and modified and modified.endswith(" GMT"), headers
    assert headers.get("cache-control") == "no-cache", headers.get("cache-control")
    for sent, status in [
        ([("If-None-Match", etag)], 304),
        ([("If-None-Match", '"other", ' + etag)], 304),
        ([("If-None-Match", "W/" + etag)], 304),
        ([("If-None-Match", "*")], 304),
        ([("If-None-Match", '"other"')], 200),
        ([("If-Modified-Since", modified)], 304),
        ([("If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT")], 200),
        ([("If-None-Match", '"other"'), ("If-Modified-Since", modified)], 200),
        ([("Range", "bytes=0-3"), ("If-Range", etag)], 206),
        ([("Range", "bytes=0-3"), ("If-Range", '"other"')], 200),
        ([("Range", "bytes=0-3"), ("If-Range", modified)], 206),
    ]:
        got, _, data = request(port, "/korva.wasm", headers=sent)
        assert got == status, f"{sent}: status {got}, not {status}"
        if status == 304:
            assert not data, f"{sent}: a body with 304"
        elif status == 200:
            assert data == wasm, f"{sent}: not the whole file"


def swapped_names(port, site, scratch, page):
    """Another process swaps a FIFO, a link to a private file and a file over the size limit
    in for index.html, in a loop: none of them is ever served, and each request, and the page,
    is answered meanwhile."""
    good = b"<!DOCTYPE html><title>the real one</title>"
    private = os.path.join(scratch, "private.txt")
    with open(private, "wb") as f:
        f.write(b"nobody else's")
    os.chmod(private, 0o600)
    spare = os.path.join(site, "spare")
    os.makedirs(spare)
    things = {"real": os.path.join(spare, "real"), "fifo": os.path.join(spare, "fifo"),
              "link": os.path.join(spare, "link"), "large": os.path.join(spare, "large")}
    with open(things["real"], "wb") as f:
        f.write(good)
    os.mkfifo(things["fifo"])
    os.symlink(private, things["link"])
    with open(things["large"], "wb") as f:
        f.truncate(33 << 20)
    target = os.path.join(site, "swap.html")
    stop = threading.Event()

    def swap():
        while not stop.is_set():
            for name in ("fifo", "link", "large", "real"):
                # Hard links keep each thing where it was; each is put in place atomically.
                tmp = os.path.join(spare, "next")
                os.link(things[name], tmp, follow_symlinks=False)
                os.replace(tmp, target)

    swapper = threading.Thread(target=swap, daemon=True)
    swapper.start()
    served = {200: 0, 404: 0}
    try:
        deadline = time.time() + 3
        while time.time() < deadline:
            try:
                got, _, data = request(port, "/swap.html")
            except OSError as e:
                raise AssertionError(f"a request got no answer ({e}): the server waits")
            assert got in served, f"status {got}"
            if got == 200:
                assert data == good, f"served {data[:40]!r}, not the real file"
            served[got] += 1
        states = len(page.snapshot()[0])
        time.sleep(0.3)
        assert len(page.snapshot()[0]) > states, "the page got no state messages meanwhile"
    finally:
        stop.set()
        swapper.join(timeout=5)
    assert served[200] and served[404], f"the swaps never showed: {served}"
    return served


def main():
    sim = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="korva_site_")
    site = os.path.join(scratch, "site")
    os.makedirs(os.path.join(site, "sub"))
    wasm = bytes(range(256)) * 8
    files = {"index.html": b"<!DOCTYPE html><title>site</title>", "korva.wasm": wasm,
             "logo.svg": b"<svg xmlns='http://www.w3.org/2000/svg'/>", "a-b_c.js": b"1;",
             "panel.js": b"not the panel's own", "panel.html": b"not the panel's page",
             "korva.css": b"not the panel's style", ".hidden": b"secret", "sub/inner.js": b"2;",
             "empty.txt": b""}
    for name, data in files.items():
        with open(os.path.join(site, name), "wb") as f:
            f.write(data)
    with open(os.path.join(scratch, "outside.txt"), "wb") as f:
        f.write(b"outside")
    os.symlink(os.path.join(scratch, "outside.txt"), os.path.join(site, "link.txt"))
    run = PanelRun(sim, ["--seconds", "60", "--site", site])
    page = None
    failed = False
    try:
        page = WsPage(run.port)
        wait_for(lambda: page.snapshot()[0], 5, "a state message")
        for name, check in [
            ("the site's plain files are served, nothing else",
             lambda: plain_files(run.port, files, wasm)),
            ("the panel's own files stay its own", lambda: panel_files_stay_the_panels(
                run.port, files)),
            ("ranges and HEAD", lambda: ranges(run.port, wasm)),
            ("conditional requests", lambda: conditional(run.port, wasm)),
            ("names swapped for a FIFO, a link and a large file",
             lambda: swapped_names(run.port, site, scratch, page)),
        ]:
            try:
                note = check()
                print(f"ok: {name}" + (f": {note}" if note else ""), flush=True)
            except AssertionError as e:
                print(f"FAIL: {name}: {e}", flush=True)
                failed = True
        if run.proc.poll() is not None:
            print(f"FAIL: the run ended: {run.state()}")
            failed = True
    finally:
        if page is not None:
            page.close()
        run.cleanup()
        shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
