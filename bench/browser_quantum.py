#!/usr/bin/python3
"""The board in Chromium: the worklet's time per render quantum in each mode, as a share of
the quantum (128 frames at 48 kHz = 2.67 ms), and the site's size gzipped.

Headless chromium (Debian's, under Selenium) opens the site from a static server on
127.0.0.1, starts the board (a real-time AudioContext: the sound device, or chromium's own
stand-in for one, clocks it) with the demo signal, selects each mode by its key and lets it
run for SECONDS. The worklet measures each of its whole process() calls with Date.now() (1 ms
steps: the AudioWorkletGlobalScope has no `performance` in Chromium); the mean is the sum of
the readings over the mode's quanta, which the steps do not bias, and the worst is the
largest reading (to 1 ms); the late quanta are those the page counts (docs/browser_page.md).
Then each mode is rendered once more in an OfflineAudioContext, as fast as it goes, timed by
the page's performance.now(): a finer mean per quantum, worklet and Web Audio overhead
included.

Usage: bench/browser_quantum.py SITE_DIR [SECONDS_PER_MODE]   (default 10)"""

import gzip
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "panel"))
from panel_support import chromium, close_chromium, type_on_console, wait_for  # noqa: E402
from site_support import StaticSite  # noqa: E402

QUANTUM_MS = 128 / 48000 * 1000


def gzipped(folder, names):
    return sum(len(gzip.compress(open(os.path.join(folder, n), "rb").read(), 9)) for n in names)


def main():
    site_dir = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    from selenium.webdriver.common.by import By

    site = StaticSite(site_dir)
    driver = chromium()
    try:
        driver.get(site.url)
        wait_for(lambda: "Ready" in driver.find_element(By.ID, "link").text, 20, "the module")
        driver.find_element(By.ID, "power").click()
        wait_for(lambda: driver.execute_script("return window.korvaPanel.connected"), 10, "the board")
        time.sleep(1.0)
        # The modes, their count and names from the firmware's mode table, as the page has them.
        names = driver.execute_script("return window.korvaPanel.modeNames")
        rows = []
        for mode in range(len(names)):
            type_on_console(driver, str(mode))
            wait_for(lambda: driver.find_element(By.ID, "mode").text == str(mode), 5, f"mode {mode}")
            time.sleep(0.3)
            skip = driver.execute_script("return window.korvaBoard.timing.length")
            late0 = driver.execute_script("return window.korvaBoard.late")
            time.sleep(seconds)
            timing = driver.execute_script("return window.korvaBoard.timing.slice(arguments[0])", skip)
            timing = [t for t in timing if t["mode"] == mode]
            quanta = sum(t["quanta"] for t in timing)
            spent = sum(t["spentMs"] for t in timing)
            worst = max(t["worstMs"] for t in timing)
            late = driver.execute_script("return window.korvaBoard.late") - late0
            rows.append([mode, quanta, spent / quanta, worst, late])
        for row in rows:
            frames = 48000 * 4
            r = driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                window.korvaBoard.renderOffline({frames: arguments[0], script: {type: [[0.01, arguments[1]]]}})
                  .then(r => done(r.wallMs), e => done(String(e)));""", frames, str(row[0]))
            row.append(r / (frames / 128))
        print(f"Chromium {driver.capabilities.get('browserVersion')}, {seconds:g} s of each mode, "
              f"quantum {QUANTUM_MS:.3f} ms")
        print("| mode | quanta | mean process() (Date.now) | worst (1 ms steps) | late | offline mean |")
        print("|---|---|---|---|---|---|")
        for mode, quanta, mean, worst, late, offline in rows:
            print(f"| {mode} {names[mode]} | {quanta} | {mean:.3f} ms ({100 * mean / QUANTUM_MS:.1f} %) "
                  f"| {worst} ms ({100 * worst / QUANTUM_MS:.0f} %) | {late} "
                  f"| {offline:.3f} ms ({100 * offline / QUANTUM_MS:.1f} %) |")
        scripts = sorted(n for n in os.listdir(site_dir) if n.endswith(".js"))
        page = ["index.html", "korva.css", "favicon.svg"]
        print(f"gzipped (-9): korva.wasm + the site's .js ({', '.join(scripts)}): "
              f"{gzipped(site_dir, ['korva.wasm'] + scripts)} bytes; with index.html, korva.css "
              f"and favicon.svg: {gzipped(site_dir, ['korva.wasm'] + scripts + page)} bytes; "
              f"korva.wasm alone {gzipped(site_dir, ['korva.wasm'])} bytes "
              f"({os.path.getsize(os.path.join(site_dir, 'korva.wasm'))} bytes raw)")
    finally:
        close_chromium(driver)
        site.stop()


if __name__ == "__main__":
    main()
