"""The in-page board's service worker never serves a mix of two versions, and never takes the
front panel's address.

- Freshness, under Python's http.server with its default headers: a copy of the site whose
  files are 20 days old (so that the browser's heuristic would keep them for two days) is
  loaded, first at index.html; then index.html, korva.css and panel.js change and the site's
  sw.js is written again by the build's own step (cmake/site_worker.cmake), as a rebuild
  does. The next load shows the whole new version (the page's HTML, style and script), the
  new worker takes over and its cache alone remains, and with the server gone the folder's
  address and index.html both show the whole new version, and the board runs.
- korva_sim --panel --site: the in-page board registers its worker for its own address only,
  the panel's page at the folder's address is never controlled by it, and with korva_sim
  gone the folder's address is not answered with the in-page board.

Usage: test_site_worker.py SITE_DIR KORVA_SIM"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from panel_support import PanelRun, chromium, close_chromium, require, wait_for
from site_support import StaticSite

BANNER = "KORVA sample program for (LARKSPUR)."
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TWENTY_DAYS = 20 * 24 * 3600

# The marks of a version in the page's three parts, and how the page shows them.
SHOWN = """return [document.querySelector('meta[name=korva-test]')?.content ?? null,
    getComputedStyle(document.documentElement).getPropertyValue('--korva-test').trim() || null,
    window.korvaTest ?? null]"""


def mark(site, version):
    """Marks index.html, korva.css and panel.js of the copy with `version`."""
    def edit(name, change):
        path = os.path.join(site, name)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(change(text))
    tag = re.compile(r'<meta name="korva-test" content="\d+">\n')
    edit("index.html", lambda t: tag.sub("", t).replace(
        "<head>\n", f'<head>\n<meta name="korva-test" content="{version}">\n', 1))
    edit("korva.css", lambda t: re.sub(r"\n:root \{ --korva-test: \d+; \}\n$", "", t)
         + f"\n:root {{ --korva-test: {version}; }}\n")
    edit("panel.js", lambda t: re.sub(r"\nwindow\.korvaTest = \d+;\n$", "", t)
         + f"\nwindow.korvaTest = {version};\n")


def build_worker(site):
    """Writes the copy's sw.js as the build does; -> its version."""
    names = sorted(n for n in os.listdir(site) if n != "sw.js")
    run = subprocess.run(
        ["cmake", f"-DDIR={site}", "-DNAMES=" + ",".join(names),
         f"-DTEMPLATE={ROOT}/sim/web/sw.js", f"-DOUT={site}/sw.js",
         "-P", f"{ROOT}/cmake/site_worker.cmake"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert run.returncode == 0, f"site_worker.cmake: {run.stderr.decode()}"
    with open(os.path.join(site, "sw.js"), encoding="utf-8") as f:
        return re.search(r'const VERSION = "([0-9a-f]{16})"', f.read()).group(1)


def age(site, seconds):
    then = time.time() - seconds
    for name in os.listdir(site):
        os.utime(os.path.join(site, name), (then, then))


def caches(driver):
    """The names of the worker's caches of versions."""
    return driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        caches.keys().then(k => done(k.filter(n => n !== 'korva-board-pages').sort()), e => done(String(e)));""")


def ready(driver, what):
    from selenium.webdriver.common.by import By
    wait_for(lambda: "Ready" in driver.find_element(By.ID, "link").text, 20, what)


def freshness(driver, scratch):
    site = os.path.join(scratch, "site")
    mark(site, 1)
    first = build_worker(site)
    age(site, TWENTY_DAYS)
    server = StaticSite(site)
    try:
        driver.get(server.url + "index.html")
        ready(driver, "version 1")
        shown = driver.execute_script(SHOWN)
        assert shown == ["1", "1", 1], f"version 1 shows {shown}"
        wait_for(lambda: caches(driver) == [f"korva-board-{first}"], 20, "the worker of version 1")
        scope = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            navigator.serviceWorker.getRegistration().then(r => done(r ? r.scope : null));""")
        assert scope == server.url, f"the worker's scope is {scope}, not the folder"

        # A rebuild: three files change, and with them sw.js.
        mark(site, 2)
        second = build_worker(site)
        assert second != first
        served_before = len(server.requests)
        driver.get(server.url)
        ready(driver, "the next load")
        shown = driver.execute_script(SHOWN)
        assert shown == ["2", "2", 2], \
            f"the next load shows {shown} (requests: {server.requests[served_before:]})"
        wait_for(lambda: caches(driver) == [f"korva-board-{second}"], 20,
                 f"the worker of version 2 alone (caches {caches(driver)})")
        time.sleep(0.5)  # the new worker's take-over settles
    finally:
        server.stop()

    # Offline: the folder's address and index.html are one page, of the new version.
    for address in (server.url, server.url + "index.html"):
        driver.get(address)
        ready(driver, f"{address} offline")
        shown = driver.execute_script(SHOWN)
        assert shown == ["2", "2", 2], f"{address} offline shows {shown}"
    from selenium.webdriver.common.by import By
    driver.find_element(By.ID, "power").click()
    wait_for(lambda: BANNER in driver.find_element(By.ID, "console").text, 10, "the board offline")
    print(f"ok: after a rebuild the next load and offline show version 2 alone ({second})")


def under_korva_sim(driver, sim, scratch):
    from selenium.webdriver.common.by import By
    site = os.path.join(scratch, "site-for-panel")
    run = PanelRun(sim, ["--seconds", "60", "--site", site])
    try:
        driver.get(run.url + "index.html")
        ready(driver, "the in-page board under korva_sim")
        wait_for(lambda: driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            navigator.serviceWorker.getRegistration().then(r => done(!!(r && r.active)));"""),
                 20, "the worker under korva_sim")
        scope = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            navigator.serviceWorker.getRegistration().then(r => done(r.scope));""")
        assert scope == run.url + "index.html", f"the worker's scope under korva_sim is {scope}"
        driver.get(run.url)
        wait_for(lambda: driver.execute_script("return window.korvaPanel && window.korvaPanel.connected"),
                 10, "the panel")
        assert driver.execute_script("return navigator.serviceWorker.controller") is None, \
            "the in-page board's worker controls the panel's address"
        assert driver.find_element(By.ID, "site-link").is_displayed(), "no link to the in-page board"
    finally:
        run.cleanup()
    from selenium.common.exceptions import WebDriverException
    try:
        driver.get(run.url)  # refused, as nothing listens there now
        transport = driver.execute_script("return document.body && document.body.dataset.transport")
    except WebDriverException as e:
        assert "ERR_CONNECTION_REFUSED" in str(e), f"with korva_sim gone: {e}"
        transport = None
    assert transport != "inpage", "with korva_sim gone, its address opens the in-page board"
    print("ok: under korva_sim the worker keeps to index.html; the panel's address is left alone")


def main():
    site_dir, sim = sys.argv[1], sys.argv[2]
    require(os.path.isfile(os.path.join(site_dir, "korva.wasm")),
            f"the board's site {site_dir} (cmake --preset wasm && cmake --build --preset wasm)")
    require(os.access(sim, os.X_OK), f"korva_sim at {sim} (cmake --build --preset host)")
    require(shutil.which("cmake"), "cmake")
    scratch = tempfile.mkdtemp(prefix="korva_site_worker_")
    shutil.copytree(site_dir, os.path.join(scratch, "site"))
    shutil.copytree(site_dir, os.path.join(scratch, "site-for-panel"))
    driver = chromium()
    try:
        freshness(driver, scratch)
        under_korva_sim(driver, sim, scratch)
    finally:
        close_chromium(driver)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
