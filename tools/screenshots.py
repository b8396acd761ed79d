#!/usr/bin/python3
"""Takes the README's screenshots at 1280 px: the front panel of a running korva_sim --panel
and the page of a tour, in a headless chromium (Debian's chromium and python3-selenium).

Usage: tools/screenshots.py KORVA_SIM OUT_DIR   (writes panel.png and tour.png)"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "panel"))
from panel_support import PanelRun, chromium, close_chromium, wait_for  # noqa: E402


def main():
    sim, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    driver = chromium()
    from selenium.webdriver.common.action_chains import ActionChains

    run = PanelRun(sim, ["--seconds", "6"])
    tour = tempfile.mkdtemp(prefix="korva_tour_shot_")
    try:
        driver.set_window_size(1280, 1000)
        driver.get(run.url)
        wait_for(lambda: driver.execute_script("return window.korvaPanel.connected"), 10, "page")
        ActionChains(driver).send_keys("9").perform()
        time.sleep(1.0)
        ActionChains(driver).send_keys("p").perform()
        wait_for(lambda: driver.execute_script(
            "return document.getElementById('led').dataset.on === '1'"), 5, "the LED lit")
        driver.save_screenshot(os.path.join(out, "panel.png"))
        ActionChains(driver).send_keys("1").perform()
        run.wait()

        subprocess.run([sim, "--tour", tour], check=True, stderr=subprocess.DEVNULL)
        driver.set_window_size(1280, 1800)
        driver.get("file://" + os.path.join(tour, "index.html"))
        time.sleep(1.0)
        driver.save_screenshot(os.path.join(out, "tour.png"))
    finally:
        close_chromium(driver)
        run.cleanup()
        shutil.rmtree(tour, ignore_errors=True)


if __name__ == "__main__":
    main()
