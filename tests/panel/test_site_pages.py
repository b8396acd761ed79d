"""The published site and what its pages say, in headless chromium against korva_sim:

- build/wasm/site holds the in-page board's files alone (no front panel page, no tour
  template), and the front panel shows its link to the in-page board only when korva_sim
  serves it (--site);
- opened from disk (file://), the page says how to serve its folder, and logs no error;
- the codec's input from a file: a WAV korva_sim refuses is refused for korva_sim's own
  reason (the same words korva_sim --in prints), a file read word for word says so with a
  short length in ms, the page states the size it takes, and a large file is read off the
  main thread (the page's timers keep running); choosing "file:" and cancelling the picker
  leaves the choice on what the board plays;
- text pasted into the key field goes through the console line's bound: the keys beyond it
  are dropped and the page shows how many, and the board still answers.

Usage: test_site_pages.py SITE_DIR KORVA_SIM"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from panel_support import PanelRun, chromium, close_chromium, require, wait_for
from site_support import StaticSite, write_wav

BANNER = "KORVA sample program for (LARKSPUR)."
SITE_FILES = {"board-core.js", "board-worklet.js", "favicon.svg", "index.html", "input-file.js",
              "key-line.js", "korva.css", "korva.wasm", "offline.js", "panel.js", "parameters.js",
              "pictures.js", "site-start.js", "sw.js", "timing.js", "transport-inpage.js",
              "wav-file.js", "wav-worker.js"}
LINE_BYTES_PER_S = 11520


def severe(driver):
    return [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]


def korva_sim_refusal(sim, path):
    """What korva_sim --in says of a file it refuses, after its name."""
    run = subprocess.run([sim, "--batch", "--seconds", "0.01", "--in", path, "--console", "/dev/null"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert run.returncode != 0, f"korva_sim reads {path}"
    prefix = f"korva_sim: {path}: "
    line = next(line for line in run.stderr.decode().splitlines() if line.startswith(prefix))
    return line[len(prefix):]


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def chunk(name, body):
    return name + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def fmt(channels, bits=16, rate=48000, tag=1):
    block = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits))


def published_folder(site_dir):
    names = set(os.listdir(site_dir))
    assert names == SITE_FILES, f"the site holds {sorted(names - SITE_FILES)} too, " \
                                f"lacks {sorted(SITE_FILES - names)}"


def panel_link(driver, sim, site_dir):
    """The panel's link to the in-page board: only with --site."""
    from selenium.webdriver.common.by import By
    for args, shown in (([], False), (["--site", site_dir], True)):
        run = PanelRun(sim, ["--seconds", "30"] + args)
        try:
            driver.get(run.url)
            wait_for(lambda: driver.execute_script("return window.korvaPanel && window.korvaPanel.connected"),
                     10, "the panel")
            time.sleep(0.2)
            link = driver.find_element(By.ID, "site-link")
            assert link.is_displayed() == shown, f"with {args}: the link is shown: {link.is_displayed()}"
            assert not severe(driver), f"the panel logged errors: {severe(driver)}"
        finally:
            run.cleanup()
    print("ok: the panel links to the in-page board with --site only")


def from_disk(driver, site_dir):
    from selenium.webdriver.common.by import By
    driver.get("file://" + os.path.join(os.path.abspath(site_dir), "index.html"))
    wait_for(lambda: "http.server" in driver.find_element(By.ID, "link").text, 5, "the file:// note")
    text = driver.find_element(By.ID, "link").text
    assert f"python3 -m http.server -d {os.path.abspath(site_dir)}/" in text, text
    assert not driver.find_element(By.ID, "power").is_enabled(), "Start is offered from disk"
    assert not severe(driver), f"from disk the page logged errors: {severe(driver)}"
    print(f"ok: from disk the page says: {text}")


def choose(driver, path, what):
    """Chooses a file in the page; -> (the input line, the error line)."""
    from selenium.webdriver.common.by import By
    before = (driver.find_element(By.ID, "input-line").text, driver.find_element(By.ID, "input-error").text)
    driver.find_element(By.ID, "input-file").send_keys(path)
    name = os.path.basename(path)
    wait_for(lambda: name in driver.find_element(By.ID, "input-line").text
             or name in driver.find_element(By.ID, "input-error").text, 30, what)
    now = (driver.find_element(By.ID, "input-line").text, driver.find_element(By.ID, "input-error").text)
    assert now != before
    return now


def input_files(driver, site, sim, scratch):
    from selenium.webdriver.common.by import By
    driver.get(site.url)
    wait_for(lambda: "Ready" in driver.find_element(By.ID, "link").text, 20, "the page")
    limits = driver.find_element(By.ID, "input-limits").text
    assert "256 MB" in limits, f"the page states no size limit: {limits!r}"

    # "file:" with the picker cancelled: the choice stays on what the board plays.
    demo_line = driver.find_element(By.ID, "input-line").text
    driver.find_element(By.CSS_SELECTOR, "input[name=input][value=file]").click()
    time.sleep(1)
    checked = driver.execute_script("return document.querySelector('input[name=input]:checked').value")
    assert checked == "demo" and driver.find_element(By.ID, "input-line").text == demo_line, \
        f"after a cancelled picker the choice is {checked}: {driver.find_element(By.ID, 'input-line').text}"

    # Refused for korva_sim's reason, in its words.
    for name, data in (("channels65.wav", riff(fmt(65), chunk(b"data", bytes(65 * 2 * 100)))),
                       ("data-first.wav", riff(chunk(b"data", bytes(200)), fmt(1)))):
        path = os.path.join(scratch, name)
        with open(path, "wb") as f:
            f.write(data)
        reason = korva_sim_refusal(sim, path)
        line, error = choose(driver, path, name)
        assert error == f"{name}: refused, as korva_sim --in refuses it: {reason}", f"{name}: {error!r}"
        checked = driver.execute_script("return document.querySelector('input[name=input]:checked').value")
        assert checked == "demo", f"after a refused file the choice is {checked}"

    # Short: in ms.
    short = os.path.join(scratch, "short.wav")
    write_wav(short, 1, 48000, 2, [1000] * 480)
    line, _ = choose(driver, short, "the 10 ms file")
    assert "word for word" in line and "10 ms in a loop" in line, line

    # Large: read in the worker while the page's timers run; the first 5 minutes kept. (64-bit
    # float samples, the most work a sample: read on the main thread, they would stop the
    # page's timers for a third of a second or more.)
    big = os.path.join(scratch, "big.wav")
    frames = 48000 * 330  # 5.5 minutes of stereo doubles: 253 MB
    with open(big, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + 16 * frames) + b"WAVE" + fmt(2, bits=64, tag=3)
                + b"data" + struct.pack("<I", 16 * frames))
        block = struct.pack("<dd", 0.25, -0.25) * 48000
        for _ in range(frames // 48000):
            f.write(block)
    driver.execute_script("""
        window.beats = []; window.beating = setInterval(() => window.beats.push(performance.now()), 10);""")
    started = time.time()
    line, error = choose(driver, big, "the large file")
    took = time.time() - started
    gap = driver.execute_script("""
        clearInterval(window.beating);
        let g = 0; for (let i = 1; i < beats.length; i++) g = Math.max(g, beats[i] - beats[i - 1]);
        return g;""")
    assert not error and "its first 300.0 s of 330.0 s in a loop" in line, f"{line!r} {error!r}"
    assert gap < 150, f"the page's timers stopped for {gap:.0f} ms while a 253 MB file was read"
    print(f"ok: file input: refusals in korva_sim's words, 10 ms, a 253 MB file read in {took:.1f} s "
          f"with the main thread's longest pause {gap:.0f} ms")


def pasted_keys(driver, site):
    from selenium.webdriver.common.by import By
    driver.get(site.url)
    wait_for(lambda: "Ready" in driver.find_element(By.ID, "link").text, 20, "the page")
    driver.find_element(By.ID, "power").click()
    console = lambda: driver.find_element(By.ID, "console").text
    wait_for(lambda: BANNER in console(), 10, "the start-up text")
    # Two pastes of two seconds of the line each, in two tasks: the page drops what one paste
    # holds beyond a second, the board's line what finds a second already waiting.
    pasted = 2 * 2 * LINE_BYTES_PER_S
    driver.execute_script("""
        const k = document.getElementById('keys');
        const paste = () => { k.value = 'k'.repeat(arguments[0] / 2); k.dispatchEvent(new Event('input')); };
        paste(); setTimeout(paste, 0);""", pasted)
    least = pasted - LINE_BYTES_PER_S - LINE_BYTES_PER_S // 4  # a second waits, and a little went
    shown = wait_for(lambda: driver.find_element(By.ID, "dropped-line").is_displayed()
                     and int(driver.find_element(By.ID, "dropped").text) >= least
                     and int(driver.find_element(By.ID, "dropped").text), 5, "the count of dropped keys")
    assert shown <= pasted - LINE_BYTES_PER_S // 2, f"{shown} of {pasted} pasted keys dropped"
    driver.execute_script("""
        const k = document.getElementById('keys'); k.value = 'p'; k.dispatchEvent(new Event('input'));""")
    wait_for(lambda: "volume(0, 1, 2) = (" in console(), 5, "the board's answer to p after the paste")
    print(f"ok: a paste of {pasted} keys: {shown} dropped and shown, p answered")


def main():
    site_dir, sim = sys.argv[1], sys.argv[2]
    require(os.path.isfile(os.path.join(site_dir, "korva.wasm")),
            f"the board's site {site_dir} (cmake --preset wasm && cmake --build --preset wasm)")
    require(os.access(sim, os.X_OK), f"korva_sim at {sim} (cmake --build --preset host)")
    published_folder(site_dir)
    scratch = tempfile.mkdtemp(prefix="korva_site_pages_")
    driver = chromium(["--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"])
    site = StaticSite(site_dir)
    try:
        panel_link(driver, sim, site_dir)
        from_disk(driver, site_dir)
        input_files(driver, site, sim, scratch)
        pasted_keys(driver, site)
        assert not severe(driver), f"the page logged errors: {severe(driver)}"
    finally:
        close_chromium(driver)
        site.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
