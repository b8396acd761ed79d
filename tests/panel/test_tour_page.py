"""The tour page in a real browser, opened from its folder as a file: it fits a 1280 px window
and a phone's width without sideways scrolling, no file name is broken across lines, every
plot is drawn, the players know their length before they are played, and the page logs no
error.

Usage: test_tour_page.py KORVA_SIM"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from panel_support import chromium, close_chromium, wait_for


def main():
    sim = sys.argv[1]
    driver = chromium()
    scratch = tempfile.mkdtemp(prefix="korva_tour_page_")
    try:
        tour = os.path.join(scratch, "tour")
        made = subprocess.run([sim, "--tour", tour], stderr=subprocess.PIPE, text=True)
        assert made.returncode == 0, \
            f"korva_sim --tour ended with {made.returncode}; its stderr: {made.stderr!r}"
        for width in (1280, 390):
            driver.set_window_size(width, 900)
            driver.get("file://" + os.path.join(tour, "index.html"))
            wait_for(lambda: driver.execute_script("return document.readyState") == "complete",
                     10, "the page to load")
            time.sleep(0.3)
            scroll = driver.execute_script("return document.documentElement.scrollWidth")
            inner = driver.execute_script("return window.innerWidth")
            assert scroll <= inner, f"at {width} px the page is {scroll} px wide"
            # A file's name is on one line ("02-reverb.impulse.wav", never "02-" / "reverb...").
            broken = driver.execute_script("""
                return [...document.querySelectorAll('a[href$=".wav"], a[href$=".txt"]')]
                  .filter(a => a.getClientRects().length > 1).map(a => a.textContent);""")
            assert not broken, f"at {width} px file names broken across lines: {broken}"
            # Every plot has ink on it: drawn from tour-data.js by pictures.js.
            blank = driver.execute_script("""
                const blank = [];
                for (const c of document.querySelectorAll('canvas.plot')) {
                  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                  let ink = 0;
                  for (let i = 3; i < d.length; i += 4) if (d[i] > 0) ink++;
                  if (ink < 1000) blank.push(c.getAttribute('aria-label'));
                }
                return [document.querySelectorAll('canvas.plot').length, blank];""")
            assert blank[0] == 10, f"{blank[0]} plots, not 2 for each of 5 modes"
            assert not blank[1], f"plots not drawn: {blank[1]}"
        durations = wait_for(lambda: driver.execute_script("""
            const a = [...document.querySelectorAll('audio')];
            return a.every(e => e.duration > 0) ? a.map(e => e.duration) : null;"""), 10,
            "every player's duration")
        assert len(durations) == 1 + 10 + 5, f"{len(durations)} players"
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, f"the page logged errors: {errors}"
        print(f"ok: {len(durations)} players, 10 plots, fits 1280 px and 390 px")
    finally:
        close_chromium(driver)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
