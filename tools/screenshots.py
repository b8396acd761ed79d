#!/usr/bin/python3
"""Takes the README's screenshots in a headless chromium (Debian's chromium and
python3-selenium): the front panel of a running korva_sim --panel and, given the site folder
of the wasm build, the board running in the page, each at 1280 x 800 and at a phone's
390 x 844, with the LED lit; and the page of a tour at 1280 px.

Usage: tools/screenshots.py KORVA_SIM OUT_DIR [SITE_DIR]
       (writes panel.png, panel-phone.png and tour.png; browser.png and browser-phone.png
       with SITE_DIR)"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "panel"))
from panel_support import PanelRun, chromium, close_chromium, type_on_console, wait_for  # noqa: E402
from site_support import StaticSite  # noqa: E402

DESKTOP, PHONE = (1280, 800), (390, 844)


def viewport(driver, size, mobile=False):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": size[0], "height": size[1], "deviceScaleFactor": 1, "mobile": mobile})
    driver.execute_script("window.scrollTo(0, 0)")
    time.sleep(0.5)


def pixel(png, x, y):
    """The RGB of pixel (x, y) of a PNG of 8-bit RGB or RGBA, as chromium writes them."""
    at, chunks, head = 8, b"", None
    while at < len(png):
        n, kind = struct.unpack(">I4s", png[at:at + 8])
        if kind == b"IHDR":
            head = struct.unpack(">IIBB", png[at + 8:at + 18])
        elif kind == b"IDAT":
            chunks += png[at + 8:at + 8 + n]
        at += 12 + n
    width, _, depth, color = head
    assert depth == 8 and color in (2, 6), f"a PNG of depth {depth}, colour type {color}"
    bpp = 3 if color == 2 else 4
    raw, stride, prev = zlib.decompress(chunks), width * bpp, bytearray(width * bpp)
    for row in range(y + 1):  # undo the row filters up to row y
        kind, line = raw[row * (stride + 1)], bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
    return tuple(prev[x * bpp:x * bpp + 3])


def shot_lit(driver, path):
    """A picture in which the LED is lit (its pixels red), with the input sounding in all the
    pictures show (the demo signal has stretches of silence): the last 4096 samples, which the
    spectrum takes, sounding before and after a redraw of the pictures (every 200 ms)."""
    sounding = """const x = window.korvaPanel.pictures.input;
        for (let end = x.length; end > x.length - 4096; end -= 1024) {
          let peak = 0;
          for (let i = end - 1024; i < end; i++) peak = Math.max(peak, Math.abs(x[i]));
          if (peak < 0.03) return false;
        }
        return true;"""
    ready = """const p = window.korvaPanel;
        const r = document.getElementById('led').getBoundingClientRect();
        return document.getElementById('led').dataset.on === '1' && (() => {%s})() &&
          document.getElementById('led-count').textContent.includes('This cycle:')
          ? [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] : null;""" % sounding
    redrawn = """const done = arguments[arguments.length - 1], p = window.korvaPanel, drawn = p.scope;
        const t = setInterval(() => { if (p.scope !== drawn) { clearInterval(t); done(); } }, 5);"""
    for _ in range(200):
        x, y = wait_for(lambda: driver.execute_script(ready), 30, "the LED lit")
        driver.execute_async_script(redrawn)
        png = driver.get_screenshot_as_png()
        red, green, _ = pixel(png, x, y)
        if red > 200 and green < 120 and driver.execute_script(sounding):
            with open(path, "wb") as f:
                f.write(png)
            return
    raise AssertionError("no picture with the LED lit")


def both_sizes(driver, out, stem, mode_key):
    """The page in mode `mode_key` with its status printed: at 1280 x 800, then as a phone."""
    type_on_console(driver, mode_key)
    time.sleep(1.5)
    type_on_console(driver, "p")
    driver.execute_script("document.activeElement.blur()")
    time.sleep(0.5)
    shot_lit(driver, os.path.join(out, f"{stem}.png"))
    viewport(driver, PHONE, mobile=True)
    type_on_console(driver, "p")
    driver.execute_script("document.activeElement.blur()")
    shot_lit(driver, os.path.join(out, f"{stem}-phone.png"))
    viewport(driver, DESKTOP)


def browser_shots(driver, site_dir, out):
    """The board in the page: started, in Chorus with its status printed."""
    from selenium.webdriver.common.by import By

    site = StaticSite(site_dir)
    try:
        viewport(driver, DESKTOP)
        driver.get(site.url)
        wait_for(lambda: "Ready" in driver.find_element(By.ID, "link").text, 20, "the module")
        driver.find_element(By.ID, "power").click()
        wait_for(lambda: driver.execute_script("return window.korvaPanel.connected"), 10, "board")
        time.sleep(1.0)
        both_sizes(driver, out, "browser", "7")
    finally:
        site.stop()


def main():
    sim, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    driver = chromium()
    run = PanelRun(sim, ["--seconds", "90"])
    tour = tempfile.mkdtemp(prefix="korva_tour_shot_")
    try:
        viewport(driver, DESKTOP)
        driver.get(run.url)
        wait_for(lambda: driver.execute_script("return window.korvaPanel.connected"), 10, "page")
        time.sleep(0.5)
        both_sizes(driver, out, "panel", "4")
        run.cleanup()

        subprocess.run([sim, "--tour", tour], check=True, stderr=subprocess.DEVNULL)
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        driver.set_window_size(1280, 1800)
        driver.get("file://" + os.path.join(tour, "index.html"))
        time.sleep(1.0)
        driver.save_screenshot(os.path.join(out, "tour.png"))
        if len(sys.argv) > 3:
            browser_shots(driver, sys.argv[3], out)
    finally:
        close_chromium(driver)
        run.cleanup()
        shutil.rmtree(tour, ignore_errors=True)


if __name__ == "__main__":
    main()
