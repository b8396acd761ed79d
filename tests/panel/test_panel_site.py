"""korva_sim --panel --site DIR serves the plain files directly in DIR beside the panel's own,
with their content types, under the panel's Host checks; nothing outside DIR, in a folder of
it, hidden or behind a symbolic link, and the panel's own files stay its own.

Usage: test_panel_site.py KORVA_SIM"""

import os
import shutil
import socket
import sys
import tempfile

from panel_support import PanelRun


def get(port, target, host=None, method="GET"):
    """(status, headers, body) of one request."""
    host = host if host is not None else f"127.0.0.1:{port}"
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(f"{method} {target} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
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
    headers = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    return status, headers, body


def main():
    sim = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="korva_site_")
    site = os.path.join(scratch, "site")
    os.makedirs(os.path.join(site, "sub"))
    wasm = bytes(range(256)) * 8
    files = {"index.html": b"<!DOCTYPE html><title>site</title>", "korva.wasm": wasm,
             "logo.svg": b"<svg xmlns='http://www.w3.org/2000/svg'/>", "a-b_c.js": b"1;",
             "panel.js": b"not the panel's own", ".hidden": b"secret", "sub/inner.js": b"2;"}
    for name, data in files.items():
        with open(os.path.join(site, name), "wb") as f:
            f.write(data)
    with open(os.path.join(scratch, "outside.txt"), "wb") as f:
        f.write(b"outside")
    os.symlink(os.path.join(scratch, "outside.txt"), os.path.join(site, "link.txt"))
    run = PanelRun(sim, ["--seconds", "30", "--site", site])
    try:
        port = run.port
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
        ]:
            got, headers, data = get(port, target)
            assert got == status, f"{target}: status {got}, not {status}"
            if kind:
                assert headers.get("content-type") == kind, f"{target}: {headers.get('content-type')}"
            if body is not None:
                assert data == body, f"{target}: {len(data)} bytes, not the file's {len(body)}"
        # The panel's own files are not replaced by the site's.
        _, _, own = get(port, "/panel.js")
        assert own != files["panel.js"] and b"createTransport" in own, "panel.js is not the panel's"
        # HEAD: the length, no body; the Host check holds for the site's files too.
        got, headers, data = get(port, "/korva.wasm", method="HEAD")
        assert got == 200 and headers.get("content-length") == str(len(wasm)) and not data
        got, _, _ = get(port, "/index.html", host="evil.example")
        assert got == 403, f"a foreign Host got {got} for a site file"
        print("ok: the site's plain files are served, nothing else")
    finally:
        run.cleanup()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
