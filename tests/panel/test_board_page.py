"""The board compiled for the browser, in a real browser: headless chromium opens the site
folder from a static file server on 127.0.0.1 and plays the board as a person would, then
checks its sound against korva_sim.

- Live, clocked by the audio device, with the microphone as the codec's input (chromium's
  fake capture device playing a WAV of noise): the start-up text, key 1 announcing Delay, SW1
  stepping the mode, the LED following the board's LED events; the recording (armed before
  Start, so from power-on) is offered as a WAV of the output's codes, and korva_sim, given the
  recorded input and the keys and presses at the simulated times the board took them, gives
  the same output codes and console bytes; the input's left and right channels are the
  capture's (their tones at their own pitch and level).
- Faster than real time (an OfflineAudioContext running the same worklet): a table of cases,
  each mode with the demo signal, keys and a press, and files chosen in the page's file
  chooser, gives korva_sim's output codes, console bytes and events.
- Nothing but the site's own files is requested, from the local server only (any other host
  fails to resolve), the page logs no error, fits a 1280 px window and a phone's width, and
  once loaded it works with its server gone.
- korva_sim --panel --site serves it too: its panel page links to the in-page board.

Usage: test_board_page.py SITE_DIR KORVA_SIM"""

import base64
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from panel_support import PanelRun, chromium, close_chromium, require, type_on_console, wait_for
from site_support import StaticSite, codes_of_wav, write_wav

BANNER = "KORVA sample program for (LARKSPUR)."
RATE = 48000
MIC_TONES = [(1000, 12000), (3000, 5000)]  # the fake microphone's left and right: Hz, level


def severe(driver):
    return [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]


def noise(seed, n, amplitude):
    rng = random.Random(seed)
    return [int(amplitude * (2 * rng.random() - 1)) for _ in range(n)]


def ns(t):
    return round(float(t) * 1e9)


def korva_sim(sim, folder, input_wav, seconds, types=(), presses=()):
    """Runs korva_sim in `folder`; -> (output codes interleaved, console bytes, events)."""
    os.makedirs(folder, exist_ok=True)
    out, cons, ev = (os.path.join(folder, n) for n in ("out.wav", "console.txt", "events.txt"))
    args = [sim, "--batch", "--seconds", seconds, "--out", out, "--console", cons, "--events", ev]
    if input_wav:
        args += ["--in", input_wav]
    for t, text in types:
        args += ["--type", f"{t}={text}"]
    for p in presses:
        args += ["--press", p]
    run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert run.returncode == 0, f"korva_sim {args[1:]} ended with {run.returncode}: {run.stderr.decode()}"
    with open(out, "rb") as f:
        _, codes = codes_of_wav(f.read())
    events = []
    for line in open(ev, encoding="latin-1"):
        t, name, value = line.rstrip("\n").split(" ", 2)
        events.append((ns(t), name, value))
    return codes, open(cons, "rb").read(), events


def same_as_korva_sim(what, rec, ref):
    """The page's recording (from power-on) against korva_sim's run of at least as long."""
    codes, console, events = ref
    _, out = codes_of_wav(base64.b64decode(rec["output"]))
    frames = rec["frames"]
    assert frames > 0 and len(codes) >= 2 * frames, f"{what}: {frames} frames recorded"
    if out != codes[:2 * frames]:
        first = next(i for i in range(2 * frames) if out[i] != codes[i])
        raise AssertionError(f"{what}: output code {first} (frame {first // 2}) is {out[first]}, "
                             f"korva_sim's {codes[first]}")
    page_console = rec["console"].encode("latin-1")
    assert page_console and console.startswith(page_console), \
        f"{what}: console {page_console[-80:]!r} is not korva_sim's {console[:len(page_console)][-80:]!r}"
    end = ns((frames - 128) / RATE)
    page_events = [(ns(t), name, str(v)) for t, name, v in rec["events"] if ns(t) < end]
    ref_events = [e for e in events if e[0] < end]
    assert page_events == ref_events, f"{what}: events differ: {page_events[:6]} vs {ref_events[:6]}"
    return frames


def live(driver, site, sim, scratch):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    text = lambda: driver.find_element(By.ID, "console").text
    js = driver.execute_script
    driver.get(site.url)
    wait_for(lambda: "Ready" in driver.find_element(By.ID, "link").text, 20, "the module to load")
    errors = severe(driver)
    assert not errors, f"errors while loading: {errors}"
    assert BANNER not in text(), "the board runs before Start"

    # Record armed before Start records from power-on; the microphone is asked for when chosen.
    js("window.korvaBoard.recordWithInput = true")
    driver.find_element(By.ID, "record").click()
    driver.find_element(By.CSS_SELECTOR, "input[name=input][value=mic]").click()
    wait_for(lambda: "microphone" in driver.find_element(By.ID, "input-line").text.lower(), 10,
             "the microphone to be granted")
    driver.find_element(By.ID, "power").click()
    wait_for(lambda: BANNER in text() and "p: print current status" in text(), 10, "the start-up text")
    assert js("return window.korvaBoard.sampleRate") == RATE

    type_on_console(driver, "1")
    wait_for(lambda: "Operation mode(1) -> Delay" in text(), 5, "the Delay announcement")
    wait_for(lambda: driver.find_element(By.ID, "mode-name").text == "Delay", 5, "mode 1 Delay")

    sw1 = driver.find_element(By.ID, "sw1")
    ActionChains(driver).move_to_element(sw1).perform()
    ActionChains(driver, duration=0).click_and_hold().pause(0.1).release().perform()
    wait_for(lambda: "Operation mode(2) -> Reverb" in text(), 5, "SW1 stepping to Reverb")
    # Distortion changes the sound at once: korva_sim must get this key at the same time.
    type_on_console(driver, "3")
    wait_for(lambda: "Operation mode(3) -> Distortion" in text(), 5, "the Distortion announcement")
    type_on_console(driver, "p")
    wait_for(lambda: js("return window.korvaPanel.ledLog.length") >= 6, 10, "the LED blinking")
    time.sleep(0.5)
    assert "Operation mode(3)" not in text().split("Operation mode(2) -> Reverb")[1].split(">3")[0], \
        "one press stepped more than once"
    quanta = int(driver.find_element(By.ID, "quanta").text)
    assert quanta > 500, f"only {quanta} quanta counted"

    # The pictures show the capture's left channel as the input, and the output.
    peak = js("""
        const p = window.korvaPanel.pictures; let a = 0, d = 0;
        for (let i = 0; i < p.input.length; i++) {
          a = Math.max(a, Math.abs(p.input[i])); d = Math.max(d, Math.abs(p.input[i] - p.output[i]));
        }
        return [a, d];""")
    assert abs(peak[0] - MIC_TONES[0][1] / 32768) < 0.05 * MIC_TONES[0][1] / 32768 and peak[1] > 0.01, \
        f"the pictures' input peak and difference: {peak}"

    # Stop recording: a WAV download of the output's codes.
    driver.find_element(By.ID, "record").click()
    link = wait_for(lambda: (lambda e: e if e.is_displayed() else None)(driver.find_element(By.ID, "download")),
                    10, "the recording's download link")
    assert link.get_attribute("download").endswith(".wav")
    rec = js("return window.korvaBoard.encodedRecording()")
    offered = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(document.getElementById('download').href).then(r => r.arrayBuffer()).then(b => {
          const u = new Uint8Array(b); let s = '';
          for (let i = 0; i < u.length; i += 8192) s += String.fromCharCode.apply(null, u.subarray(i, i + 8192));
          done(btoa(s));
        });""")
    assert offered == rec["output"], "the download is not the recording's output"
    assert rec["first"] == 0, f"the armed recording began at frame {rec['first']}"

    # The LED followed the board: every change the page showed is one the board made, at its
    # time, and every change of the board from the page's first on was shown.
    end = ns(rec["frames"] / RATE)
    page = [(ns(t), int(on)) for t, on in js("return window.korvaPanel.ledLog") if ns(t) <= end]
    board = [(ns(t), int(v)) for t, name, v in rec["events"] if name == "led"]
    shown = [e for e in board if page[0][0] <= e[0]]
    assert len(page) >= 6 and page == shown, f"page LED changes {page} != board's {shown}"

    # korva_sim, given what the board heard and the keys and presses where the board took
    # them, gives the same output and console.
    input_wav = os.path.join(scratch, "live-input.wav")
    with open(input_wav, "wb") as f:
        f.write(base64.b64decode(rec["input"]))
    types = [(f"{t:.9f}", "\\x%02x" % b) for t, b in rec["keys"]]
    presses, down = [], None
    for t, d in rec["sw1"]:
        if d and down is None:
            down = ns(t)
        elif not d and down is not None:
            presses.append(f"{down / 1e9:.9f}:{(ns(t) - down) / 1e9:.9f}")
            down = None
    assert len(types) == 3 and len(presses) == 1, f"keys {types}, presses {presses}"
    seconds = f"{(math.ceil(rec['frames'] * 1000 / RATE) + 100) / 1000:.3f}"
    ref = korva_sim(sim, os.path.join(scratch, "live"), input_wav, seconds, types, presses)
    frames = same_as_korva_sim("live run with the microphone", rec, ref)

    # The codec's input was the capture, left to left and right to right: chromium's fake
    # capture device runs at 44.1 kHz, so the browser resamples it to 48 kHz and the codes are
    # not the file's; the tones' frequencies and levels are.
    _, heard = codes_of_wav(base64.b64decode(rec["input"]))
    start = next((k for k in range(frames) if heard[2 * k] != 0), None)
    assert start is not None, "the microphone was never heard"
    start += 4800  # past the capture's start
    assert start + RATE <= frames, f"too little of the capture recorded ({frames} frames)"
    for channel, (freq, level) in enumerate(MIC_TONES):
        x = [heard[2 * k + channel] / 256 for k in range(start, start + RATE)]
        rises, low = 0, False  # upward crossings of half the level, after half below
        for v in x:
            if v < -level / 2:
                low = True
            elif v > level / 2 and low:
                rises, low = rises + 1, False
        peak = max(abs(v) for v in x)
        # (The fake capture's clock is not the output's: a few of its samples are dropped or
        # repeated where they meet, so the count is near the tone's frequency, not on it.)
        assert abs(rises - freq) < 0.03 * freq and abs(peak - level) < 0.05 * level, \
            f"input channel {channel}: {rises} Hz at {peak:.0f}, not the capture's {freq} Hz at {level}"
    print(f"ok live: {frames} frames with the microphone equal korva_sim's; {len(page)} LED changes")


# (name, input: "demo" or a WAV to choose in the page, seconds, --type pairs, --press values)
def offline_cases(scratch):
    n = 4 * RATE
    stereo16 = os.path.join(scratch, "stereo16.wav")
    write_wav(stereo16, 2, RATE, 2, [x for pair in zip(noise(1, n, 20000), noise(2, n, 9000)) for x in pair])
    mono24 = os.path.join(scratch, "mono24.wav")
    write_wav(mono24, 1, RATE, 3, [int(4000000 * math.sin(2 * math.pi * 220 * k / RATE)) for k in range(n)])
    floats = os.path.join(scratch, "float.wav")
    write_wav(floats, 2, RATE, 4, [x for k in range(n) for x in (
        1.3 * math.sin(2 * math.pi * 330 * k / RATE), 0.25 * math.sin(2 * math.pi * 50 * k / RATE))],
        fmt="float")
    cases = []
    for mode in range(10):
        cases.append((f"demo signal, mode {mode} by key, p, w and a press", "demo", "2.000",
                      [("0.050", str(mode)), ("0.900", "pw")], ["1.400:0.100"]))
    cases += [
        ("16-bit stereo WAV chosen in the page, Flanger", stereo16, "3.000", [("0.020", "8")], []),
        ("24-bit mono WAV chosen in the page, Radio_voice, held 0.3 s", mono24, "3.000",
         [("0.020", "9")], ["1.000:0.300"]),
        ("float WAV beyond full scale chosen in the page, Distortion", floats, "3.000",
         [("0.020", "3"), ("0.5", "eee")], []),
    ]
    return cases


def offline(driver, sim, scratch):
    from selenium.webdriver.common.by import By

    failures = []
    for name, source, seconds, types, presses in offline_cases(scratch):
        if source != "demo":
            driver.find_element(By.ID, "input-file").send_keys(source)
            wait_for(lambda: os.path.basename(source) in driver.find_element(By.ID, "input-line").text,
                     10, f"{name}: the file to be read")
            line = driver.find_element(By.ID, "input-line").text
            assert "word for word" in line, f"{name}: {line}"
        script = {"type": [[float(t), text] for t, text in types],
                  "press": [[float(p.split(":")[0]), float(p.split(":")[1])] for p in presses]}
        frames = round(float(seconds) * RATE)
        rec = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.korvaBoard.renderOffline(arguments[0]).then(done, e => done({error: String(e)}));""",
            {"input": "demo" if source == "demo" else "file", "frames": frames, "script": script})
        assert "error" not in rec, f"{name}: {rec.get('error')}"
        assert rec["speakerMismatches"] == 0, \
            f"{name}: {rec['speakerMismatches']} speaker samples are not the output's left codes"
        ref = korva_sim(sim, os.path.join(scratch, "offline"), None if source == "demo" else source,
                        f"{float(seconds) + 0.1:.3f}", types, presses)
        try:
            same_as_korva_sim(name, rec, ref)
            print(f"ok offline: {name} ({rec['frames']} frames in {rec['wallMs']:.0f} ms)")
        except AssertionError as e:
            failures.append(str(e))
    assert not failures, "offline renderings differ from korva_sim:\n" + "\n".join(failures)

    # A file the board cannot read word for word is decoded by the browser, and the page says so.
    other = os.path.join(scratch, "rate44100.wav")
    write_wav(other, 1, 44100, 2, noise(3, 44100, 5000))
    driver.find_element(By.ID, "input-file").send_keys(other)
    wait_for(lambda: "rate44100.wav" in driver.find_element(By.ID, "input-line").text, 10, "the 44.1 kHz file")
    line = driver.find_element(By.ID, "input-line").text
    assert "resampled" in line and "not exactly" in line, f"44.1 kHz file: {line}"


def no_network(driver, site):
    entries = driver.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name).concat([location.href])")
    foreign = [u for u in entries if not u.startswith(site.url)]
    assert not foreign, f"resources from elsewhere: {foreign}"
    assert not site.foreign_requests(), f"requests for files not in the site: {site.foreign_requests()}"
    assert site.requests, "the server logged no request"


def served_by_korva_sim(driver, sim, site_dir):
    """korva_sim --panel --site: its panel page links to the in-page board, which runs."""
    from selenium.webdriver.common.by import By

    run = PanelRun(sim, ["--seconds", "60", "--site", site_dir])
    try:
        driver.get(run.url)
        wait_for(lambda: driver.execute_script("return window.korvaPanel.connected"), 10, "the panel")
        driver.find_element(By.CSS_SELECTOR, "a[href='index.html']").click()
        wait_for(lambda: "Ready" in driver.find_element(By.ID, "link").text, 20, "the in-page board")
        driver.find_element(By.ID, "power").click()
        wait_for(lambda: BANNER in driver.find_element(By.ID, "console").text, 10,
                 "the in-page board's start-up text under korva_sim")
        errors = severe(driver)
        assert not errors, f"the page from korva_sim logged errors: {errors}"
    finally:
        run.cleanup()


def offline_once_loaded(driver, site):
    """With the server gone, the page loads from the service worker's copy and runs."""
    from selenium.webdriver.common.by import By

    driver.get(site.url)
    wait_for(lambda: "Ready" in driver.find_element(By.ID, "link").text, 20, "the page again")
    ready = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        navigator.serviceWorker.ready.then(async () => {
          const names = (await caches.keys()).filter(n => n.startsWith('korva-board-') && n !== 'korva-board-pages');
          if (names.length !== 1) return done(`caches ${names}`);
          done((await (await caches.open(names[0])).keys()).length);
        }, e => done(String(e)));""")
    assert isinstance(ready, int) and ready >= 9, f"the service worker holds {ready} files"
    site.stop()
    driver.get(site.url)
    wait_for(lambda: "Ready" in driver.find_element(By.ID, "link").text, 20, "the page from its copy")
    driver.find_element(By.ID, "power").click()
    wait_for(lambda: BANNER in driver.find_element(By.ID, "console").text, 10, "the board offline")


def main():
    site_dir, sim = sys.argv[1], sys.argv[2]
    require(os.path.isfile(os.path.join(site_dir, "korva.wasm")),
            f"the board's site {site_dir} (cmake --preset wasm && cmake --build --preset wasm)")
    require(os.access(sim, os.X_OK), f"korva_sim at {sim} (cmake --build --preset host)")
    scratch = tempfile.mkdtemp(prefix="korva_board_page_")
    mic_wav = os.path.join(scratch, "mic.wav")
    write_wav(mic_wav, 2, RATE, 2, [round(level * math.sin(2 * math.pi * freq * k / RATE))
                                    for k in range(4 * RATE) for freq, level in MIC_TONES])
    driver = chromium(["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                       "--use-file-for-fake-audio-capture=" + mic_wav,
                       "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"])
    site = StaticSite(site_dir)
    try:
        live(driver, site, sim, scratch)
        offline(driver, sim, scratch)
        no_network(driver, site)
        errors = severe(driver)
        assert not errors, f"the page logged errors: {errors}"
        for width in (1280, 390):  # a desktop window and a phone, no sideways scrolling
            driver.set_window_size(width, 900)
            time.sleep(0.3)
            scroll = driver.execute_script("return document.documentElement.scrollWidth")
            inner = driver.execute_script("return window.innerWidth")
            assert scroll <= inner, f"at {width} px the page is {scroll} px wide"
        served_by_korva_sim(driver, sim, site_dir)
        offline_once_loaded(driver, site)
        print("ok: the board in the browser equals korva_sim; no network; works offline")
    finally:
        close_chromium(driver)
        site.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
