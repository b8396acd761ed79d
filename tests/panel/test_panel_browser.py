"""The front panel in a real browser: a headless chromium loads the page of a running
korva_sim --panel and drives the board from it as a person would.

Usage: test_panel_browser.py KORVA_SIM [SCREENSHOT.png]"""

import re
import sys
import time

from panel_support import PanelRun, chromium, close_chromium, type_on_console, wait_for

BANNER = "KORVA sample program for (LARKSPUR)."
# Keys per flood (about five seconds of the 115,200 bit/s line), and floods at most.
FLOOD_KEYS = 60000
FLOODS = 5


def flood_keys(driver):
    """Keys faster than the console line carries them ('k' does nothing on the board): the
    page says how many of them were dropped. Whether a flood outruns the line depends on how
    fast the browser hands its frames on, which a loaded machine slows: floods follow one
    another, each on the backlog of the one before, until keys drop."""
    from selenium.webdriver.common.by import By
    dropped = lambda: driver.find_element(By.ID, "dropped").text
    shown = lambda: (re.fullmatch(r"[1-9]\d*", dropped()) and
                     driver.find_element(By.ID, "dropped-line").is_displayed())
    for flood in range(FLOODS):
        driver.execute_script(f"const c = document.getElementById('console'); "
                              f"for (let i = 0; i < {FLOOD_KEYS}; i++) c.dispatchEvent("
                              "new KeyboardEvent('keydown', {key: 'k', bubbles: true}));")
        try:
            wait_for(shown, 3, "the count of dropped keys")
            return
        except AssertionError:
            if flood == FLOODS - 1:
                raise


def main():
    sim = sys.argv[1]
    screenshot = sys.argv[2] if len(sys.argv) > 2 else None
    driver = chromium()
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    run = PanelRun(sim, ["--seconds", "25"])
    try:
        driver.get(run.url)
        text = lambda: driver.find_element(By.ID, "console").text
        mode = lambda: driver.find_element(By.ID, "mode").text

        # The start-up text, sent before the page connected, is on the page.
        wait_for(lambda: BANNER in text() and "p: print current status" in text(), 10,
                 "the start-up text on the page")

        # A key typed on the console selects the mode.
        type_on_console(driver, "1")
        wait_for(lambda: "Operation mode(1) -> Delay" in text(), 5, "the Delay announcement")
        wait_for(lambda: mode() == "1" and driver.find_element(By.ID, "mode-name").text == "Delay",
                 5, "mode 1 Delay beside the LED")

        # SW1 held for 0.1 s steps the mode once.
        sw1 = driver.find_element(By.ID, "sw1")
        ActionChains(driver).move_to_element(sw1).perform()
        ActionChains(driver, duration=0).click_and_hold().pause(0.1).release().perform()
        wait_for(lambda: "Operation mode(2) -> Reverb" in text(), 5, "SW1 stepping to Reverb")
        time.sleep(0.5)
        assert mode() == "2", f"one press of 0.1 s stepped to mode {mode()}, not 2"

        # A parameter key: the page shows the firmware's value.
        type_on_console(driver, "w")
        wait_for(lambda: driver.find_element(By.ID, "param0").text == "2148", 5,
                 "Volume1 at 2148 after w")

        # The pictures get the input and the output (Reverb: not the same). The demo signal
        # has stretches of up to about 1 s with no more than one impulse, longer than the
        # pictures' window: the level is looked at until a sounding stretch is in view.
        levels = lambda: driver.execute_script("""
            const p = window.korvaPanel.pictures; let a = 0, d = 0;
            for (let i = 0; i < p.input.length; i++) {
              a += Math.abs(p.input[i]); d += Math.abs(p.input[i] - p.output[i]);
            }
            return [a / p.input.length, d / p.input.length];""")
        wait_for(lambda: (lambda l: l[0] > 0.01 and l[1] > 0.001)(levels()), 8,
                 "the pictures' input and output, the output not a copy of the input")

        # Audio frames arrive, several pictures' worth a second.
        frames0 = driver.execute_script("return window.korvaPanel.audioFrames")
        time.sleep(1.0)
        frames1 = driver.execute_script("return window.korvaPanel.audioFrames")
        assert frames1 - frames0 > 24000, f"{frames1 - frames0} audio frames in 1 s"

        # Start sound: the frames go to Web Audio; stop: they no longer do.
        played = lambda: driver.execute_script("return window.korvaPanel.audioPlayed")
        driver.find_element(By.ID, "audio-start").click()
        wait_for(lambda: played() > 24000, 5, "frames played through Web Audio")
        driver.find_element(By.ID, "audio-stop").click()
        time.sleep(0.2)
        stopped_at = played()
        time.sleep(0.5)
        assert played() == stopped_at, "sound goes on after Stop"

        if screenshot:
            wait_for(lambda: driver.execute_script("return window.korvaPanel.ledLog.length") > 2,
                     5, "LED blinks")
            driver.save_screenshot(screenshot)

        # The page's LED is compared with the events log up to here, before the flood, which
        # may hold the page up for longer than the board waits for it. The page shows the
        # board's time to the millisecond: a millisecond less is time it has had all of.
        cut = round(float(driver.find_element(By.ID, "time").text) * 1e9) - 1000000
        flood_keys(driver)

        code, err = run.wait()
        assert code == 0, f"korva_sim ended with {code}: {err}"

        # The LED element followed the events log: every change the page made is one the
        # board logged at that time, and every logged change while the page was open (up to
        # the flood) is on the page.
        holds = [float(line.split()[0]) for line in open(run.events) if " sw1 " in line]
        assert len(holds) == 2 and 0.08 <= holds[1] - holds[0] < 0.2, f"SW1 held: {holds}"
        page = [(round(t * 1e9), on) for t, on in
                driver.execute_script("return window.korvaPanel.ledLog") if t * 1e9 <= cut]
        logged = []
        for line in open(run.events):
            t, name, value = line.split()[:3]
            if name == "led":
                logged.append((round(float(t) * 1e9), int(value)))
        assert page, "the LED never changed on the page"
        since = [e for e in logged if page[0][0] <= e[0] <= cut]
        assert page == since, f"page LED changes {page} != logged {since}"
        assert len(page) >= 4, f"only {len(page)} LED changes seen"
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, f"the page logged errors: {errors}"
        print(f"ok: {len(page)} LED changes, {frames1} audio frames")
    except AssertionError as failure:
        # What the page says of its link, and how the run stands (its status and stderr).
        link = driver.find_element(By.ID, "link").text
        raise AssertionError(f"{failure}\n  the page: {link!r}\n  korva_sim: {run.state()}")
    finally:
        close_chromium(driver)
        run.cleanup()


if __name__ == "__main__":
    main()
