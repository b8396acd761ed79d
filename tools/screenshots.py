#!/usr/bin/python3
"""Takes the README's screenshots at 1280 px: the front panel of a running korva_sim --panel,
the page of a tour and, given the site folder of the wasm build, the board running in the
page, in a headless chromium (Debian's chromium and python3-selenium).

Usage: tools/screenshots.py KORVA_SIM OUT_DIR [SITE_DIR]
       (writes panel.png and tour.png, and browser.png with SITE_DIR)"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "panel"))
from panel_support import PanelRun, chromium, close_chromium, wait_for  # noqa: E402
from site_support import StaticSite  # noqa: E402


def shot_lit(driver, path):
    """A picture taken while the LED is lit, before and after."""
    lit = "return document.getElementById('led').dataset.on === '1'"
    for _ in range(50):
        wait_for(lambda: driver.execute_script(lit), 5, "the LED lit")
        driver.save_screenshot(path)
        if driver.execute_script(lit):
            return


def browser_shot(driver, site_dir, path):
    """The board in the page: started, in Chorus with its status printed, the LED lit."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    site = StaticSite(site_dir)
    try:
        driver.set_window_size(1280, 1300)
        driver.get(site.url)
        wait_for(lambda: "Ready" in driver.find_element(By.ID, "link").text, 20, "the module")
        driver.find_element(By.ID, "power").click()
        wait_for(lambda: driver.execute_script("return window.korvaPanel.connected"), 10, "board")
        time.sleep(1.0)
        ActionChains(driver).send_keys("7").perform()
        time.sleep(1.5)
        ActionChains(driver).send_keys("p").perform()
        time.sleep(0.5)
        shot_lit(driver, path)
    finally:
        site.stop()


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
        shot_lit(driver, os.path.join(out, "panel.png"))
        ActionChains(driver).send_keys("1").perform()
        run.wait()

        subprocess.run([sim, "--tour", tour], check=True, stderr=subprocess.DEVNULL)
        driver.set_window_size(1280, 1800)
        driver.get("file://" + os.path.join(tour, "index.html"))
        time.sleep(1.0)
        driver.save_screenshot(os.path.join(out, "tour.png"))
        if len(sys.argv) > 3:
            browser_shot(driver, sys.argv[3], os.path.join(out, "browser.png"))
    finally:
        close_chromium(driver)
        run.cleanup()
        shutil.rmtree(tour, ignore_errors=True)


if __name__ == "__main__":
    main()
