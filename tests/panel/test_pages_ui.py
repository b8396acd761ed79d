"""What both pages of the board show and do, in a real browser (headless chromium):

- the legend of the mode keys is the firmware's own table (the names its console announces);
  the LED's rule is beside it with the present cycle's flashes counted (4 of 4 in Wah; mode 0
  never lit); each parameter says what it does in the mode, "not used" where it is not; a
  slider types the keys that reach its value (31 steps from 2048 to 4095, 54 down to 0, every
  step's report on the console); the live region announces modes and parameters; the console
  is appended, its lines never rewritten;
- the scope triggers on the input's rising zero crossing (a steady tone starts every trace at
  its crossing), runs free without one (silence), and takes the range chosen (±0.1, auto); the
  output's samples at full scale are counted (a square wave at full scale through Delay), as
  korva_sim counts them;
- in-page: a file dropped anywhere is the codec's input, with a target shown while dragging;
  a file that is not audio gives an error beside the input's choice, read out; a recording
  says how long it runs and that it stopped at its limit; a power cycle brings the board back
  to power-up (mode 0, the parameters at 2048, its start-up text); the quanta that began late
  are counted from the audio clock (each stall of the audio thread once); the pin trace,
  taken with the keyboard after the power cycle, is the fresh board's: sigrok-cli decodes its
  receive line as the keys typed since and its transmit line as the console shown;
- the panel: the power cycle unavailable; when korva_sim ends the controls are disabled and
  the page says so, and when it comes back on the same port the page takes it up again.

Usage: test_pages_ui.py SITE_DIR KORVA_SIM"""

import base64
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from panel_support import PanelRun, chromium, close_chromium, free_port, require, type_on_console, wait_for
from site_support import StaticSite, write_wav

BANNER = "KORVA sample program for (LARKSPUR)."
RATE = 48000


def js(driver, script, *args):
    return driver.execute_script(script, *args)


def text(driver, id):
    return js(driver, "return document.getElementById(arguments[0]).textContent", id)


def console_text(driver):
    return text(driver, "console")


def legend_and_modes(driver):
    """The legend holds the names the firmware's console announces for the ten keys."""
    legend = js(driver, "return [...document.querySelectorAll('#legend li')].map(li => li.textContent)")
    assert len(legend) == 10, f"the legend: {legend}"
    type_on_console(driver, "9012345678")  # each a change: each announced
    wait_for(lambda: "Operation mode(8)" in console_text(driver), 5, "the ten modes announced")
    for mode in range(10):
        name = console_text(driver).split(f"Operation mode({mode}) -> ")[1].split("\n")[0].strip()
        assert legend[mode] == f"{mode} {name}", f"legend {legend[mode]!r}, the firmware says {name!r}"
    wait_for(lambda: js(driver, "return document.querySelector('#legend li[aria-current]').textContent")
             .startswith("8 "), 5, "the legend to mark mode 8 as the present one")


def led_rule(driver):
    """The rule beside the LED, and the count of the cycle's flashes."""
    rule = js(driver, "return document.querySelector('.led-rule').textContent")
    assert "flashes N times per 1.6 s for mode N" in rule and "mode 0: never lit" in rule, rule
    type_on_console(driver, "4")
    wait_for(lambda: text(driver, "led-count") == "This cycle: 4 of 4 flashes.", 5,
             "four flashes counted in Wah")
    type_on_console(driver, "0")
    wait_for(lambda: text(driver, "led-count") == "Mode 0: it stays off.", 5, "mode 0's rule")
    lit = js(driver, "return window.korvaPanel.ledLog.length")
    time.sleep(2)
    assert text(driver, "led-text") == "LED off", "the LED lit in mode 0"
    assert js(driver, "return window.korvaPanel.ledLog.length") <= lit + 1


def parameters(driver):
    """Roles per mode, sliders that type their keys, and the live region."""
    type_on_console(driver, "1")
    wait_for(lambda: text(driver, "mode-name") == "Delay", 5, "Delay")
    roles = lambda: [text(driver, f"role{i}") for i in range(3)]
    wait_for(lambda: roles() == ["echo delay: 0.500 s", "echo gain: 0.500", "not used"], 5,
             f"Delay's roles, not {roles()}")
    assert js(driver, "return document.getElementById('volume2').closest('.volume')"
                      ".classList.contains('unused')"), "Volume3 not shown unused"
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    reports = lambda: console_text(driver).count("volume(0) ")
    for key, value, steps in ((Keys.END, 4095, 31), (Keys.HOME, 0, 54)):
        before = reports()
        js(driver, "document.getElementById('volume0').focus()")
        ActionChains(driver).send_keys(key).perform()
        wait_for(lambda: text(driver, "param0") == str(value) and
                 console_text(driver).rstrip().endswith(f"-> {value}\n\n\n>".rstrip()), 5,
                 f"Volume1 at {value} through its keys")
        time.sleep(0.3)
        assert reports() - before == steps, f"{reports() - before} steps reported, not {steps}"
    wait_for(lambda: roles()[0] == "echo delay: 0.00 s", 2, "the role's value at 0")
    announced = js(driver, "return window.korvaPanel.announced")
    assert "Mode 1: Delay." in announced and "Volume1 4095: echo delay: 1.00 s." in announced, \
        f"the live region said {announced[-6:]}"
    assert js(driver, "return document.getElementById('announce').getAttribute('aria-live')") == "polite"


def appended_console(driver):
    """Lines once written stay the same nodes."""
    js(driver, "window.firstLine = document.getElementById('console').firstChild;"
               " window.firstText = window.firstLine.data;")
    type_on_console(driver, "pp")
    time.sleep(0.5)
    assert js(driver, "return document.getElementById('console').contains(window.firstLine) &&"
                      " window.firstLine.data === window.firstText"), "the console was rewritten"


def scope(driver, choose_file, scratch):
    """Triggered on a steady tone, free-running on silence, at the range chosen."""
    tone = os.path.join(scratch, "tone330.wav")
    write_wav(tone, 1, RATE, 2, [round(3000 * math.sin(2 * math.pi * 330 * k / RATE)) for k in range(2 * RATE)])
    silence = os.path.join(scratch, "silence.wav")
    write_wav(silence, 1, RATE, 2, [0] * RATE)
    type_on_console(driver, "0")
    choose_file(tone)
    time.sleep(1.0)
    starts = []
    for _ in range(5):
        s = js(driver, """const s = window.korvaPanel.scope;
                          return [s.triggered, s.before, s.first, s.range];""")
        assert s[0] and s[1] < 0 <= s[2], f"not triggered at a rising zero crossing: {s}"
        starts.append(s[2])
        time.sleep(0.25)
    # 3000/32768 = 0.092: the auto range is 0.1, and each trace starts within a step of 0.
    assert all(v < 2 * math.pi * 330 / RATE * 0.1 for v in starts), f"traces start at {starts}"
    assert js(driver, "return window.korvaPanel.scope.range") == 0.1, "auto range"
    assert "triggered" in text(driver, "trigger")
    js(driver, "const s = document.getElementById('scope-range'); s.value = '1';"
               " s.dispatchEvent(new Event('change'));")
    wait_for(lambda: js(driver, "return window.korvaPanel.scope.range") == 1, 2, "the range ±1")
    choose_file(silence)
    wait_for(lambda: not js(driver, "return window.korvaPanel.scope.triggered"), 5, "free-running")
    assert "free-running" in text(driver, "trigger")
    js(driver, "document.getElementById('scope-range').value = 'auto'")


def full_scale(driver):
    """A square wave at full scale through Delay (the input plus half its echo): the output
    samples at full scale counted. (Thru's output of full scale is one code short of it.)"""
    type_on_console(driver, "1")
    wait_for(lambda: "output samples at full scale (clipped)" in text(driver, "full-scale"), 5,
             "the count of output samples at full scale")
    n = int(text(driver, "full-scale").split()[0])
    assert n > 0 and js(driver, "return document.getElementById('full-scale').classList.contains('warn')")
    # The peak meter is redrawn five times a second, after the count the state brings.
    wait_for(lambda: text(driver, "peak-text").startswith(("0.0 dBFS", "-0.0 dBFS")), 2,
             "the output's peak at full scale")


def inpage_only(driver, scratch):
    """Drop, errors, recording's limit, power cycle, late quanta: the in-page board."""
    from selenium.webdriver.common.by import By
    # A file dropped anywhere is the codec's input; the target shows while it is dragged.
    square = os.path.join(scratch, "square.wav")
    write_wav(square, 1, RATE, 3, [8388607 if (k // 100) % 2 else -8388608 for k in range(RATE)])
    data = base64.b64encode(open(square, "rb").read()).decode()
    js(driver, """
        const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));
        window.dropped = new DataTransfer();
        window.dropped.items.add(new File([bytes], 'square.wav', {type: 'audio/wav'}));
        document.querySelector('h1').dispatchEvent(new DragEvent('dragenter', {dataTransfer: window.dropped, bubbles: true}));""",
       data)
    assert js(driver, "return !document.getElementById('drop-target').hidden"), "no drop target shown"
    js(driver, "document.querySelector('.meter').dispatchEvent(new DragEvent('drop', {dataTransfer: window.dropped, bubbles: true, cancelable: true}));")
    wait_for(lambda: "square.wav" in text(driver, "input-line"), 5, "the dropped file as the input")
    assert js(driver, "return document.getElementById('drop-target').hidden")
    assert js(driver, "return document.getElementById('input-is-file').checked")
    full_scale(driver)

    # Not audio: the error beside the input's choice, read out.
    junk = os.path.join(scratch, "notes.txt")
    with open(junk, "w") as f:
        f.write("not audio at all\n" * 20)
    driver.find_element(By.ID, "input-file").send_keys(junk)
    wait_for(lambda: "notes.txt" in text(driver, "input-error"), 5, "the error for a text file")
    inside = js(driver, """const e = document.getElementById('input-error'), f = e.closest('fieldset');
        const a = e.getBoundingClientRect(), b = f.getBoundingClientRect();
        return [e.getAttribute('role'), a.height > 0, a.top >= b.top && a.bottom <= b.bottom,
                getComputedStyle(e).backgroundColor];""")
    assert inside[0] == "alert" and inside[1] and inside[2], f"the input's error: {inside}"
    assert inside[3] != "rgba(0, 0, 0, 0)", "the error is not set off"

    # Each stall of the audio thread is one late quantum.
    time.sleep(1)
    late = int(text(driver, "late"))
    for _ in range(5):
        js(driver, "window.korvaBoard.stall(60)")
        time.sleep(0.7)
    time.sleep(0.5)
    stalls = int(text(driver, "late")) - late
    assert 5 <= stalls <= 7, f"5 stalls counted as {stalls} late quanta"

    # A power cycle: every setting back to power-up.
    type_on_console(driver, "4yy")
    wait_for(lambda: text(driver, "param2") == "2248" and text(driver, "mode") == "4", 5, "mode 4, Volume3 2248")
    driver.find_element(By.ID, "cycle").click()
    wait_for(lambda: console_text(driver).startswith("\nkorva_fx") or BANNER in console_text(driver), 5,
             "the start-up text again")
    wait_for(lambda: text(driver, "mode") == "0" and
             [text(driver, f"param{i}") for i in range(3)] == ["2048"] * 3, 5,
             "mode 0 and the parameters at 2048 after the power cycle")
    assert console_text(driver).count(BANNER) == 1, "the old board's console was kept"
    assert float(text(driver, "time")) < 2, "the board's time did not start again"
    pin_trace(driver, scratch)


def decode_uart(vcd, line):
    """The bytes sigrok-cli's UART decoder reads on `line` of a trace (its samples taken 100 at
    a time: 10 MHz, 86 a bit); any other annotation (a frame error) fails."""
    r = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=100", "-i", vcd, "-P",
                        f"uart:rx={line}:baudrate=115200", "-A", "uart=rx-data:rx-warnings"],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, f"sigrok-cli exit {r.returncode}: {r.stderr}"
    out = bytearray()
    for row in r.stdout.splitlines():
        value = row.split(":", 1)[1].strip()
        assert len(value) == 2, f"{line}: sigrok-cli says {value!r}"
        out.append(int(value, 16))
    return out.decode("latin-1")


def pin_trace(driver, scratch):
    """Pin trace, reached and pressed with the keyboard: the fresh board's pins as a VCD."""
    from selenium.webdriver.common.keys import Keys
    type_on_console(driver, "pq")
    wait_for(lambda: "-> 1948" in console_text(driver), 5, "the answers to p and q")
    time.sleep(0.5)  # the console's bytes all out
    shown = console_text(driver)
    button = js(driver, "const b = document.getElementById('trace'); b.focus(); return b")
    button.send_keys(Keys.ENTER)
    wait_for(lambda: js(driver, "return !document.getElementById('trace-download').hidden"), 5,
             "the trace offered")
    link = js(driver, "const a = document.getElementById('trace-download'); return [a.download, a.textContent]")
    assert link[0].startswith("korva-pins-") and link[0].endswith(".vcd"), link
    assert "offered below" in text(driver, "trace-line"), text(driver, "trace-line")
    data = driver.execute_async_script("""const done = arguments[0];
        fetch(document.getElementById('trace-download').href).then(r => r.arrayBuffer()).then(b => {
          let s = ''; for (const c of new Uint8Array(b)) s += String.fromCharCode(c); done(btoa(s)); });""")
    vcd = os.path.join(scratch, "page.vcd")
    with open(vcd, "wb") as f:
        f.write(base64.b64decode(data))
    head = open(vcd, encoding="latin-1").read().split("$enddefinitions")[0]
    for signal_name in ["P1_06_LED", "P1_07_SW1", "P11_01_CTRL", "P1_09_TXD9", "P1_10_RXD9"]:
        assert signal_name in head, f"no {signal_name} in the trace's header:\n{head}"
    assert "SSI_WS" not in head, "the word select is traced"
    if not shutil.which("sigrok-cli"):
        print("skipped: sigrok-cli is missing (tools/setup-debian.sh installs it): the page's trace is not decoded")
        return
    assert decode_uart(vcd, "P1_10_RXD9") == "pq", "the keys typed since the power cycle"
    sent = decode_uart(vcd, "P1_09_TXD9").replace("\r", "")
    assert BANNER in sent and shown.endswith(sent[-200:]), f"the console sent {sent[-200:]!r}, shown {shown[-200:]!r}"


def recording_limit(driver, site):
    """Armed before Start, a recording of at most 1 s (a test's limit) says it runs, then that
    it stopped by itself."""
    from selenium.webdriver.common.by import By
    driver.get(site.url)
    wait_for(lambda: "Ready" in text(driver, "link"), 20, "the module")
    js(driver, "window.korvaBoard.recordLimit = 48000")
    driver.find_element(By.ID, "record").click()
    assert "Armed" in text(driver, "record-line"), text(driver, "record-line")
    driver.find_element(By.ID, "power").click()
    wait_for(lambda: "stopped by itself at its limit" in text(driver, "record-line"), 10,
             f"the recording's end, not {text(driver, 'record-line')!r}")
    assert driver.find_element(By.ID, "download").is_displayed()
    assert driver.find_element(By.ID, "record").text == "Record"


def inpage(driver, site_dir, scratch):
    from selenium.webdriver.common.by import By
    site = StaticSite(site_dir)
    try:
        driver.get(site.url)
        wait_for(lambda: "Ready" in text(driver, "link"), 20, "the module")
        assert "press Start" in text(driver, "console-hint")
        driver.find_element(By.ID, "power").click()
        wait_for(lambda: BANNER in console_text(driver), 10, "the start-up text")

        def choose_file(path):
            driver.find_element(By.ID, "input-file").send_keys(path)
            wait_for(lambda: os.path.basename(path) in text(driver, "input-line"), 10, path)
        legend_and_modes(driver)
        led_rule(driver)
        parameters(driver)
        appended_console(driver)
        scope(driver, choose_file, scratch)
        inpage_only(driver, scratch)
        recording_limit(driver, site)
        print("ok in-page: legend, LED, parameters, console, scope, drop, errors, late, power cycle, recording")
    finally:
        site.stop()


def panel(driver, sim, scratch):
    square = os.path.join(scratch, "square-panel.wav")
    write_wav(square, 1, RATE, 3, [8388607 if (k // 100) % 2 else -8388608 for k in range(RATE)])
    port = free_port()
    run = PanelRun(sim, ["--in", square], port=port)
    again = None
    try:
        driver.get(run.url)
        wait_for(lambda: BANNER in console_text(driver), 10, "the start-up text")
        assert not js(driver, "return document.getElementById('cycle').disabled === false"), \
            "the panel offers a power cycle"
        assert "unavailable" in js(driver, "const c = document.getElementById('cycle');"
                                           " return document.getElementById(c.getAttribute('aria-describedby')).textContent")
        full_scale(driver)
        legend_and_modes(driver)
        led_rule(driver)
        parameters(driver)
        appended_console(driver)

        # korva_sim goes: the page says so and its controls are disabled.
        run.proc.send_signal(signal.SIGINT)
        run.wait()
        wait_for(lambda: "has gone" in text(driver, "link"), 10, "the page to see korva_sim gone")
        disabled = js(driver, "return ['sw1', 'volume0', 'audio-start', 'audio-stop']"
                              ".map(id => document.getElementById(id).disabled)")
        assert disabled == [True] * 4, f"controls usable without a simulator: {disabled}"
        # It comes back on the same port: a new board, taken up without a reload.
        again = PanelRun(sim, ["--seconds", "60"], port=port)
        wait_for(lambda: js(driver, "return window.korvaPanel.connected"), 15, "the page to reconnect")
        wait_for(lambda: BANNER in console_text(driver), 5, "the new run's start-up text")
        assert console_text(driver).count(BANNER) == 1, "the old run's console was kept"
        assert not js(driver, "return document.getElementById('sw1').disabled")
        type_on_console(driver, "5")
        wait_for(lambda: text(driver, "mode-name") == "Tremolo", 5, "a key to the new run")
        print("ok panel: legend, LED, parameters, console, full scale, gone and back")
    except AssertionError as failure:
        raise AssertionError(f"{failure}\n  korva_sim: {run.state()}"
                             + (f"\n  the second: {again.state()}" if again else ""))
    finally:
        run.cleanup()
        if again:
            again.cleanup()


def main():
    site_dir, sim = sys.argv[1], sys.argv[2]
    require(os.path.isfile(os.path.join(site_dir, "korva.wasm")),
            f"the board's site {site_dir} (cmake --preset wasm && cmake --build --preset wasm)")
    require(os.access(sim, os.X_OK), f"korva_sim at {sim} (cmake --build --preset host)")
    scratch = tempfile.mkdtemp(prefix="korva_pages_ui_")
    driver = chromium()
    try:
        inpage(driver, site_dir, scratch)
        panel(driver, sim, scratch)
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, f"the pages logged errors: {errors}"
    finally:
        close_chromium(driver)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
