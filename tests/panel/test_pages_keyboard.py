"""Both pages of the board (the in-page board of the site folder, and korva_sim --panel's
front panel) in a real browser, as a person without a mouse uses them, at a desktop's and a
phone's size, and on a slow main thread:

- every control is found by its accessible name;
- the keyboard alone: Tab to Start (the panel's Start sound), Enter starts it, Tab to the
  console (ringed, its line saying keys go to the board), `4` selects Wah, Tab to SW1, Space
  held 0.5 s steps the mode, keys elsewhere reach nothing, Ctrl+F is not taken, neither on SW1
  nor on the console;
- at 1280 x 800 the controls, the console and both pictures are inside the window; at
  390 x 844 the LED, the mode and the console are; no sideways scrolling; no console word is
  broken across lines; a button whose label changes keeps its width;
- with the main thread throttled six times (DevTools' Emulation.setCPUThrottlingRate) and
  kept busy, 0.1 s clicks on SW1 (the pointer moved onto it first, and the button let go of
  0.1 s after the press whether or not the page has handled the press yet, as a hand does)
  step the mode exactly once each, and the board held SW1 for 0.1 s each time (the in-page
  board's recording, korva_sim's events log).

Usage: test_pages_keyboard.py SITE_DIR KORVA_SIM"""

import json
import os
import signal
import sys
import time
import urllib.request

from panel_support import PanelRun, chromium, close_chromium, require, wait_for
from site_support import StaticSite

BANNER = "KORVA sample program for (LARKSPUR)."
DESKTOP, PHONE = (1280, 800), (390, 844)
CLICKS = 4
COMMON = ["console", "SW1", "Volume1", "Volume2", "Volume3", "Power cycle", "range",
          "Scope: the left input and output over 20 ms",
          "Spectrum of the left input and output, dB of full scale over frequency", "Output peak"]
PAGES = {
    "inpage": dict(start="Start", names=COMMON + [
        "Start", "Sound on", "Sound off", "demo signal", "microphone", "file:",
        "audio file for the codec's input", "Record", "Pin trace"],
        desktop=["power", "cycle", "audio-start", "audio-stop", "led", "mode-name", "console",
                 "legend", "sw1", "volume0", "volume1", "volume2", "role2", "input-file",
                 "record", "trace", "load", "scope", "spectrum", "peak"]),
    "panel": dict(start="Start sound", names=COMMON + ["Start sound", "Stop sound"],
                  desktop=["audio-start", "audio-stop", "cycle", "led", "mode-name", "console",
                           "legend", "sw1", "volume0", "volume1", "volume2", "role2", "scope",
                           "spectrum", "peak"]),
}
PHONE_TOGETHER = ["led", "mode", "mode-name", "console"]


def viewport(driver, size, mobile=False):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": size[0], "height": size[1], "deviceScaleFactor": 1, "mobile": mobile})
    driver.execute_script("window.scrollTo(0, 0)")
    time.sleep(0.4)


def console_text(driver):
    return driver.execute_script("return document.getElementById('console').textContent")


def controls_by_name(driver, names):
    """Every control the page has, by its accessible name; fails naming the missing ones."""
    from selenium.webdriver.common.by import By
    found = {}
    for e in driver.find_elements(By.CSS_SELECTOR, "button, input, select, canvas, meter, pre, a"):
        found.setdefault(e.accessible_name, e)
    missing = [n for n in names if n not in found]
    assert not missing, f"no control named {missing}; the page has {sorted(found)}"
    return found


def tab_to(driver, name, limit=40):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    seen = []
    for _ in range(limit):
        ActionChains(driver).send_keys(Keys.TAB).perform()
        active = driver.switch_to.active_element
        seen.append(active.accessible_name)
        if seen[-1] == name:
            return active
    raise AssertionError(f"Tab never reached {name!r}; it went through {seen}")


def keyboard_walk(driver, kind):
    """Start, the console, Wah, SW1 held by Space: the keyboard alone."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    js = driver.execute_script
    page = PAGES[kind]
    controls_by_name(driver, page["names"])
    js("window.scrollTo(0, 0); document.activeElement.blur();")

    tab_to(driver, page["start"])
    ActionChains(driver).send_keys(Keys.ENTER).perform()
    if kind == "inpage":
        wait_for(lambda: js("return window.korvaPanel.powered"), 10, "Enter on Start to start the board")
        wait_for(lambda: BANNER in console_text(driver), 10, "the start-up text")
    else:
        wait_for(lambda: js("return window.korvaPanel.audioPlayed") > 4800, 10,
                 "Enter on Start sound to play the sound")

    term = tab_to(driver, "console")
    hint = js("return document.getElementById('console-hint').textContent")
    assert hint.startswith("Keys go to the board"), f"the console's line says {hint!r}"
    ring = js("return getComputedStyle(document.getElementById('console')).outlineColor")
    assert ring != "rgba(0, 0, 0, 0)", "no focus ring around the console"
    ActionChains(driver).send_keys("4").perform()
    wait_for(lambda: "Operation mode(4) -> Wah" in console_text(driver), 5, "4 to select Wah")
    wait_for(lambda: js("return document.getElementById('mode-name').textContent") == "Wah", 5,
             "the mode shown as Wah")

    # Ctrl+F is the browser's, on the console as anywhere.
    js("window.ctrlF = []; window.addEventListener('keydown', e => {"
       " if (e.ctrlKey && e.key === 'f') window.ctrlF.push(e.defaultPrevented); });")
    sent = js("return window.korvaPanel.keysSent")
    ActionChains(driver).key_down(Keys.CONTROL).send_keys("f").key_up(Keys.CONTROL).perform()
    assert term == driver.switch_to.active_element

    sw1 = tab_to(driver, "SW1")
    before = console_text(driver).count("Operation mode(")
    ActionChains(driver).key_down(Keys.SPACE).pause(0.5).key_up(Keys.SPACE).perform()
    wait_for(lambda: "Operation mode(5) -> Tremolo" in console_text(driver), 5,
             "Space held on SW1 to step the mode")
    time.sleep(0.5)
    steps = console_text(driver).count("Operation mode(") - before
    # The first step, and at least one of the firmware's repeats (every 200 ms of holding).
    assert steps >= 2, f"SW1 held 0.5 s stepped the mode {steps} times, not 2 or more"
    assert sw1.get_attribute("aria-pressed") == "false", "SW1 still shown held"

    # Keys elsewhere reach nothing; Ctrl+F on SW1 is the browser's too.
    ActionChains(driver).send_keys("2").key_down(Keys.CONTROL).send_keys("f").key_up(Keys.CONTROL).perform()
    time.sleep(0.5)
    assert "Operation mode(2)" not in console_text(driver), "a key typed on SW1 reached the board"
    assert js("return window.korvaPanel.keysSent") == sent, "keys went to the board from elsewhere"
    assert js("return window.ctrlF") == [False, False], f"Ctrl+F taken: {js('return window.ctrlF')}"


def layout(driver, kind):
    """The parts inside the window at a desktop's and a phone's size."""
    js = driver.execute_script
    inside = """
        const [ids, w, h] = arguments; const out = [];
        for (const id of ids) {
          const r = document.getElementById(id).getBoundingClientRect();
          if (r.width === 0 || r.left < 0 || r.top < 0 || r.right > w || r.bottom > h)
            out.push([id, Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)]);
        }
        return out;"""
    broken = """
        const term = document.getElementById('console'), bad = [];
        for (const node of term.childNodes) {
          const re = /\\S+/g; let m;
          while ((m = re.exec(node.data))) {
            const r = document.createRange();
            r.setStart(node, m.index); r.setEnd(node, m.index + m[0].length);
            if ([...r.getClientRects()].filter(x => x.width > 0).length > 1) bad.push(m[0]);
          }
        }
        return bad;"""
    for size, ids, mobile in ((DESKTOP, PAGES[kind]["desktop"], False), (PHONE, PHONE_TOGETHER, True)):
        viewport(driver, size, mobile)
        outside = js(inside, ids, *size)
        assert not outside, f"{kind} at {size[0]}x{size[1]}: outside the window: {outside}"
        wide = js("return document.documentElement.scrollWidth - window.innerWidth")
        assert wide <= 0, f"{kind} at {size[0]} px: {wide} px of sideways scrolling"
        assert not js(broken), f"{kind} at {size[0]} px: console words broken: {js(broken)}"
    viewport(driver, DESKTOP)


def fixed_widths(driver):
    """Record and Start keep their widths when their labels change (the in-page board)."""
    from selenium.webdriver.common.by import By
    width = lambda id: driver.execute_script(f"return document.getElementById('{id}').offsetWidth")
    record = driver.find_element(By.ID, "record")
    idle = width("record")
    record.click()
    wait_for(lambda: "Stop recording" in record.text, 5, "Record to read Stop recording")
    assert width("record") == idle, f"Record is {idle} px wide, Stop recording {width('record')}"
    return idle


def devtools_page(driver):
    """The DevTools WebSocket of the driver's page, for a connection of its own."""
    address = driver.capabilities["goog:chromeOptions"]["debuggerAddress"]
    with urllib.request.urlopen(f"http://{address}/json/list") as answer:
        targets = json.load(answer)
    pages = [t for t in targets if t["type"] == "page" and t["url"] == driver.current_url]
    assert len(pages) == 1, f"DevTools lists {len(pages)} pages at {driver.current_url}: {targets}"
    return pages[0]["webSocketDebuggerUrl"]


def timed_click(page, x, y, hold):
    """A left press on (x, y) and its release `hold` s later, each sent at the time it is
    stamped with, as a hand's are. DevTools answers an input event once the page has handled
    it, so through the driver the release would wait for the press's answer and reach a busy
    page later than its stamp says; on a connection of its own it is sent without waiting."""
    import trio
    import trio_websocket

    async def click():
        async with trio_websocket.open_websocket_url(page, max_message_size=2 ** 24) as ws:
            t = time.time()
            for n, (kind, at) in enumerate((("mousePressed", t), ("mouseReleased", t + hold))):
                await trio.sleep(max(0.0, at - time.time()))
                await ws.send_message(json.dumps({"id": n, "method": "Input.dispatchMouseEvent", "params": {
                    "type": kind, "x": x, "y": y, "button": "left", "clickCount": 1, "timestamp": at}}))
            answers = {}
            while len(answers) < 2:
                m = json.loads(await ws.get_message())
                if "id" in m:
                    answers[m["id"]] = m
            errors = [m["error"] for m in answers.values() if "error" in m]
            assert not errors, f"DevTools refused the click: {errors}"
    trio.run(click)


def throttled_clicks(driver, sw1_holds=None):
    """0.1 s clicks on SW1 with the main thread slowed six times and busy: each steps once,
    and the board holds SW1 for 0.1 s (sw1_holds() -> the holds so far, in s; without it the
    caller looks at the holds itself)."""
    js = driver.execute_script
    driver.execute_script("document.getElementById('console').focus()")
    from selenium.webdriver.common.action_chains import ActionChains
    ActionChains(driver).send_keys("1").perform()
    wait_for(lambda: js("return document.getElementById('mode').textContent") == "1", 5, "mode 1")
    driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 6})
    js("window.busy = setInterval(() => { const t = performance.now();"
       " while (performance.now() - t < 25) {} }, 40);")
    try:
        time.sleep(2.5)
        x, y = js("const r = document.getElementById('sw1').getBoundingClientRect();"
                  " return [r.x + r.width / 2, r.y + r.height / 2];")
        held0 = len(sw1_holds()) if sw1_holds else 0
        page = devtools_page(driver)
        steps = []
        for _ in range(CLICKS):
            before = console_text(driver).count("Operation mode(")
            for k in range(5):  # the pointer comes onto SW1
                driver.execute_cdp_cmd("Input.dispatchMouseEvent", {
                    "type": "mouseMoved", "x": x - 10 + 2 * k, "y": y, "timestamp": time.time()})
                time.sleep(0.05)
            time.sleep(0.3)
            timed_click(page, x, y, 0.1)
            time.sleep(1.5)
            steps.append(console_text(driver).count("Operation mode(") - before)
        holds = sw1_holds()[held0:] if sw1_holds else None
    finally:
        js("clearInterval(window.busy)")
        driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 1})
    assert steps == [1] * CLICKS, f"0.1 s clicks on a throttled page stepped the mode {steps} times"
    if holds is not None:
        assert len(holds) == CLICKS and all(abs(h - 0.1) < 0.002 for h in holds), \
            f"the board held SW1 for {holds} s, not 0.1 s each"
    return holds


def holds_of(changes):
    """Hold lengths (s) from [t, down] changes."""
    holds, down = [], None
    for t, d in changes:
        if d and down is None:
            down = float(t)
        elif not d and down is not None:
            holds.append(float(t) - down)
            down = None
    return holds


def inpage(driver, site_dir):
    from selenium.webdriver.common.by import By
    site = StaticSite(site_dir)
    try:
        viewport(driver, DESKTOP)
        driver.get(site.url)
        wait_for(lambda: "Ready" in driver.find_element(By.ID, "link").text, 20, "the module")
        start_width = driver.execute_script("return document.getElementById('power').offsetWidth")
        keyboard_walk(driver, "inpage")
        running = driver.execute_script("return document.getElementById('power').offsetWidth")
        assert running == start_width, f"Start is {start_width} px wide, Running {running}"
        layout(driver, "inpage")
        fixed_widths(driver)  # leaves a recording running, which holds SW1's changes

        def holds():
            # The recording's SW1 changes as the board applied them: stop, read, record again.
            driver.find_element(By.ID, "record").click()
            wait_for(lambda: driver.execute_script("return window.korvaBoard.lastRecording !== null"), 5,
                     "the recording")
            changes = driver.execute_script("const r = window.korvaBoard.lastRecording;"
                                            " window.korvaBoard.lastRecording = null; return r.sw1;")
            inpage.changes += changes
            driver.find_element(By.ID, "record").click()
            return holds_of(inpage.changes)
        inpage.changes = []
        held = throttled_clicks(driver, holds)
        print(f"ok in-page: keyboard walk, layout, throttled clicks held {held}")
    finally:
        site.stop()


def panel(driver, sim):
    run = PanelRun(sim, ["--seconds", "120"])
    try:
        viewport(driver, DESKTOP)
        driver.get(run.url)
        wait_for(lambda: driver.execute_script("return window.korvaPanel.connected"), 10, "the panel")
        wait_for(lambda: BANNER in console_text(driver), 10, "the start-up text")
        keyboard_walk(driver, "panel")
        layout(driver, "panel")

        throttled_clicks(driver)  # korva_sim's events log is read when the run ends
        run.proc.send_signal(signal.SIGINT)
        code, err = run.wait()
        assert code == 128 + signal.SIGINT, f"korva_sim ended with {code}: {err}"
        changes = [(line.split()[0], line.split()[2] == "1") for line in open(run.events) if " sw1 " in line]
        held = holds_of(changes)[-CLICKS:]
        assert all(abs(h - 0.1) < 0.002 for h in held), f"korva_sim held SW1 for {held} s, not 0.1 s each"
        assert not [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        print(f"ok panel: keyboard walk, layout, throttled clicks held {held}")
    except AssertionError as failure:
        raise AssertionError(f"{failure}\n  korva_sim: {run.state()}")
    finally:
        run.cleanup()


def main():
    site_dir, sim = sys.argv[1], sys.argv[2]
    require(os.path.isfile(os.path.join(site_dir, "korva.wasm")),
            f"the board's site {site_dir} (cmake --preset wasm && cmake --build --preset wasm)")
    require(os.access(sim, os.X_OK), f"korva_sim at {sim} (cmake --build --preset host)")
    driver = chromium()
    try:
        inpage(driver, site_dir)
        panel(driver, sim)
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, f"the pages logged errors: {errors}"
    finally:
        close_chromium(driver)


if __name__ == "__main__":
    main()
