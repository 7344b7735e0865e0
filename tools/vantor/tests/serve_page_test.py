#!/usr/bin/python3
"""The viewer's page in headless Chromium, driven by selenium and the system
chromedriver: vantor serve over the demo's folder (and a damaged file), the
run list, a chromatogram with the number of points the server sent, a click
on the heat map and the spectrum it shows, an overlay of two runs, a damaged
file's error panel.  Screenshots go to --out.  Exit 0: passed, 1: failed,
77: no browser could start here (the test is skipped)."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse
import urllib.request

SKIP = 77


def start_server(vantor, folder, *extra):
    p = subprocess.Popen([vantor, "serve", folder, "--port", "0", *extra], stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    at = line.find("http://127.0.0.1:")
    if at < 0:
        p.kill()
        raise RuntimeError("vantor serve did not start: " + line)
    return p, line[at:].strip()


def api(base, route, **params):
    with urllib.request.urlopen(base + "api/" + route + "?" + urllib.parse.urlencode(params), timeout=30) as r:
        return json.load(r)


def start_browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    chromium = os.environ.get("VANTOR_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    driver = os.environ.get("VANTOR_CHROMEDRIVER") or shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not chromium or not os.path.exists(driver):
        raise RuntimeError("no chromium or chromedriver on PATH")
    o = webdriver.ChromeOptions()
    o.binary_location = chromium
    profile = tempfile.mkdtemp(prefix="vantor-chromium-")
    for a in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
              "--window-size=1400,1100", "--force-device-scale-factor=1"]:
        o.add_argument(a)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    b = webdriver.Chrome(service=Service(driver), options=o)
    b.set_page_load_timeout(30)
    return b, profile


class page_tests:
    def __init__(self, browser, base, out, names, catalogue_base):
        from selenium.webdriver.support.ui import WebDriverWait
        self.b, self.base, self.out, self.names = browser, base, out, names
        self.catalogue_base = catalogue_base
        self.wait = WebDriverWait(browser, 20)
        self.failures = []

    def check(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.failures.append(what)

    def shot(self, name):
        path = os.path.join(self.out, name)
        self.b.save_screenshot(path)
        print("     screenshot " + path)

    def open(self, hash_):
        self.b.get(self.base + "#" + hash_)
        self.b.refresh()  # a hash change alone keeps the page; the view is drawn fresh

    def css(self, selector):
        from selenium.webdriver.support import expected_conditions as ec
        from selenium.webdriver.common.by import By
        return self.wait.until(ec.presence_of_element_located((By.CSS_SELECTOR, selector)))

    def run_list(self):
        self.open("/")
        self.css("#runs tbody tr.run")
        rows = self.b.find_elements("css selector", "#runs tbody tr.run")
        paths = {r.get_attribute("data-path"): r.get_attribute("data-kind") for r in rows}
        for name in self.names.values():
            self.check(name in paths, "the run list shows " + name)
        self.check(paths.get(self.names["damaged"]) == "chromatogram", "the damaged file is listed as a chromatogram")
        verdict = self.b.find_element("css selector", 'tr[data-path="%s"] .verdict-damaged' % self.names["damaged"])
        self.check(verdict.text == "damaged", "its verdict reads damaged")
        self.shot("runs.png")
        # The filter keeps the rows that hold its words; sorting by kind reorders them.
        f = self.b.find_element("css selector", "#filter")
        f.send_keys("R3")
        shown = [r.get_attribute("data-kind") for r in self.b.find_elements("css selector", "#runs tbody tr.run")]
        self.check(shown and all(k == "R3" for k in shown), "the filter R3 leaves the 3D files only: %s" % shown)
        f.clear()
        f.send_keys(" ")
        self.b.find_element("css selector", 'th[data-key="kind"]').click()
        kinds = [r.get_attribute("data-kind") for r in self.b.find_elements("css selector", "#runs tbody tr.run")]
        self.check(kinds == sorted(kinds), "a click on Kind sorts the rows: %s" % kinds)

    def catalogue_list(self):
        # The same folder served with --catalogue: the rows as indexed, the
        # catalogue named, and the file touched since then marked.
        self.b.get(self.catalogue_base + "#/")
        self.b.refresh()
        self.css("#runs tbody tr.run")
        source = self.css("#run-source").text
        self.check("Listed from the catalogue catalogue.sqlite" in source, "the list names its catalogue: " + source)
        rows = self.b.find_elements("css selector", "#runs tbody tr.run")
        paths = {r.get_attribute("data-path") for r in rows}
        for name in self.names.values():
            self.check(name in paths, "the catalogue's list shows " + name)
        notes = {r.get_attribute("data-path"): [n.text for n in r.find_elements("css selector", ".on-disk")] for r in rows}
        self.check(notes.get(self.names["damaged"]) == ["(changed since it was indexed)"],
                   "the file changed since indexing is marked: %s" % notes.get(self.names["damaged"]))
        self.check(all(not v for k, v in notes.items() if k != self.names["damaged"]),
                   "the other files are as indexed: %s" % notes)
        # That server was started with --axis-unit s: its page starts in seconds.
        unit = self.b.find_element("css selector", "#axis").get_attribute("value")
        self.check(unit == "s", "the page starts in the server's --axis-unit s: %s" % unit)
        durations = [c.text for c in self.b.find_elements("css selector", "#runs tbody tr.run td.num") if c.text.endswith("s")]
        self.check(bool(durations), "durations are in seconds: %s" % durations)
        self.shot("runs-catalogue.png")
        self.b.find_element("css selector", 'tr[data-path="%s"] a' % self.names["chromatogram"]).click()
        self.css('.plot[data-role="chromatogram"][data-ready="1"]')
        drawn = self.plot_series('.plot[data-role="chromatogram"]')
        self.check(bool(drawn) and drawn[0] > 0, "a run of the catalogue's list opens and draws: %s" % drawn)

    def plot_series(self, selector):
        return self.b.execute_script(
            "const p = document.querySelector(arguments[0])._plot;"
            "return p.data.slice(1).map(s => s.filter(v => v !== null && v !== undefined).length);", selector)

    def chromatogram(self):
        name = self.names["chromatogram"]
        self.open("/file/" + urllib.parse.quote(name, safe=""))
        box = self.css('.plot[data-role="chromatogram"][data-ready="1"]')
        expected = api(self.base, "trace", path=name, trace=0, width=1000, axis="min")
        drawn = self.plot_series('.plot[data-role="chromatogram"]')
        self.check(drawn == [len(expected["values"])],
                   "the chromatogram draws the %d points the server sends for 1000 columns (drawn %s; %d samples)"
                   % (len(expected["values"]), drawn, expected["in_window"]))
        self.shot("chromatogram.png")
        # Its peaks, as the server finds them, marked on the plot.
        self.b.find_element("css selector", '.plot[data-role="chromatogram"] input.show-peaks').click()
        self.wait.until(lambda b: box.get_attribute("data-peaks") not in (None, "", "0"))
        want = api(self.base, "trace", path=name, trace=0, width=1000, axis="min", peaks=1)["peaks"]
        self.check(box.get_attribute("data-peaks") == str(len(want)) and len(want) > 0,
                   "the peaks box marks the %d peaks the server finds" % len(want))
        self.shot("chromatogram-peaks.png")
        self.b.find_element("css selector", '.plot[data-role="chromatogram"] input.show-peaks').click()
        self.wait.until(lambda b: box.get_attribute("data-peaks") == "0")
        # Drag across a tenth of the plot: the server answers with that window.
        from selenium.webdriver.common.action_chains import ActionChains
        over = self.b.find_element("css selector", '.plot[data-role="chromatogram"] .u-over')
        w = over.size["width"]
        ActionChains(self.b).move_to_element_with_offset(over, int(-w * 0.2), 0).click_and_hold() \
            .move_by_offset(int(w * 0.03), 0).release().perform()
        self.wait.until(lambda b: box.get_attribute("data-samples") != str(expected["in_window"]))
        samples = int(box.get_attribute("data-samples"))
        exact = box.get_attribute("data-exact")
        self.check(0 < samples < expected["in_window"] / 10,
                   "a drag zooms in to %d samples, %s" % (samples, "every one drawn" if exact == "true" else "reduced"))
        self.check(exact == "true", "zoomed that far in, the trace is exact")
        self.shot("chromatogram-zoomed.png")
        # The time axis in seconds: the same samples at 60 times the times.
        self.b.find_element("css selector", "#axis option[value=s]").click()
        self.css('.plot[data-role="chromatogram"][data-ready="1"]')
        xs = self.b.execute_script("return document.querySelector('.plot[data-role=\"chromatogram\"]')._plot.data[0]")
        plot_text = self.b.find_element("css selector", '.plot[data-role="chromatogram"]').text
        self.check("Time (s)" in plot_text, "the legend says seconds")
        minutes = expected["times"]
        self.check(len(xs) == len(minutes) and abs(xs[-1] - 60 * minutes[-1]) < 1e-6 * xs[-1],
                   "in seconds the last point sits at %s s (%s min)" % (xs[-1] if xs else None, minutes[-1]))
        self.shot("chromatogram-seconds.png")
        self.b.find_element("css selector", "#axis option[value=min]").click()

    def heat_map(self):
        name = self.names["3d"]
        self.open("/file/" + urllib.parse.quote(name, safe=""))
        self.css('#heatmap-panel[data-painted="linear"]')
        canvas = self.b.find_element("css selector", "#heatmap")
        # The map area starts 70 px from the left and 10 from the top, 1000 x 380.
        m = api(self.base, "heatmap", path=name, axis="min", cols=1000, rows=380)
        col, row = int(0.4 * m["cols"]), int(0.3 * m["rows"])
        x = 70 + (col + 0.5) * 1000 / m["cols"]
        y = 10 + 380 - (row + 0.5) * 380 / m["rows"]
        from selenium.webdriver.common.action_chains import ActionChains
        cw, ch = canvas.size["width"], canvas.size["height"]
        ActionChains(self.b).move_to_element_with_offset(canvas, int(x - cw / 2), int(y - ch / 2)).click().perform()
        panel = self.css("#spectrum-panel")
        t = (m["time_first"][col] + m["time_last"][col]) / 2
        want = api(self.base, "spectrum", path=name, axis="min", time=t)
        got_index = int(panel.get_attribute("data-index"))
        self.check(got_index == want["index"], "the click shows spectrum %d (the one at %.4g min): %d"
                   % (want["index"], t, got_index))
        drawn = self.b.execute_script("return document.querySelector('#spectrum-panel')._plot.data[1]")
        self.check(drawn == want["values"], "the spectrum drawn holds its stored values")
        title = self.b.find_element("css selector", "#spectrum-title").text
        self.check(title.startswith("Spectrum %d at" % want["index"]), "its title names it: " + title)
        pick = self.css('.plot[data-role="pick-trace"][data-ready="1"]')
        self.check("nm" in pick.text, "the trace at the clicked wavelength is drawn beside it")
        self.shot("heatmap-click.png")
        wl = self.css('.plot[data-role="wavelengths"][data-ready="1"]')
        self.check(len(wl.get_attribute("data-labels").split("|")) == 2,
                   "two wavelengths overlay below the map: " + wl.get_attribute("data-labels"))
        self.b.find_element("css selector", "#contrast option[value=log]").click()
        self.css('#heatmap-panel[data-painted="log"]')
        self.shot("heatmap-log.png")
        # A rectangle over 30% to 60% of the times and 30% to 80% of the
        # wavelengths zooms to them.
        panel = self.b.find_element("css selector", "#heatmap-panel")
        before = panel.get_attribute("data-in-window")
        x0, x1 = 70 + 300 - cw / 2, 70 + 600 - cw / 2
        y0, y1 = 10 + 380 * 0.2 - ch / 2, 10 + 380 * 0.7 - ch / 2
        ActionChains(self.b).move_to_element_with_offset(canvas, int(x0), int(y0)).click_and_hold() \
            .move_to_element_with_offset(canvas, int((x0 + x1) / 2), int((y0 + y1) / 2)) \
            .move_to_element_with_offset(canvas, int(x1), int(y1)).release().perform()
        self.wait.until(lambda b: panel.get_attribute("data-in-window") != before)
        spectra, wavelengths = map(int, panel.get_attribute("data-in-window").split("x"))
        all_spectra, all_wavelengths = map(int, before.split("x"))
        self.check(abs(spectra - 0.3 * all_spectra) <= 3 and abs(wavelengths - 0.5 * all_wavelengths) <= 3,
                   "a dragged rectangle zooms to %d of %d spectra and %d of %d wavelengths"
                   % (spectra, all_spectra, wavelengths, all_wavelengths))
        self.shot("heatmap-zoomed.png")

    def overlay(self):
        self.open("/")
        self.css("#runs tbody tr.run")
        for key in ("chromatogram", "3d"):
            self.b.find_element("css selector", 'tr[data-path="%s"] input.pick' % self.names[key]).click()
        self.b.find_element("css selector", "#overlay-selected").click()
        self.css('.plot[data-role="overlay"][data-ready="1"]')
        drawn = self.plot_series('.plot[data-role="overlay"]')
        labels = self.b.execute_script(
            "return document.querySelector('.plot[data-role=\"overlay\"]')._plot.series.slice(1).map(s => s.label)")
        self.check(len(drawn) == 2 and all(n > 0 for n in drawn), "the overlay draws two runs: %s %s" % (labels, drawn))
        self.check(any(self.names["chromatogram"] in l for l in labels) and any(self.names["3d"] in l for l in labels),
                   "the legend names both")
        self.shot("overlay.png")

    def damaged(self):
        name = self.names["damaged"]
        self.open("/file/" + urllib.parse.quote(name, safe=""))
        box = self.css("#error")
        self.check(box.find_element("css selector", ".error-name").text == "IO_BAD_FORMAT",
                   "the damaged file shows IO_BAD_FORMAT")
        self.check(name in box.text and "block" in box.text, "the panel names the file and the damaged block")
        self.shot("damaged.png")

    def others(self):
        self.open("/file/" + urllib.parse.quote(self.names["multichannel"], safe=""))
        self.css('.plot[data-role="channels"][data-ready="1"]')
        self.shot("multichannel.png")
        self.open("/file/" + urllib.parse.quote(self.names["method"], safe=""))
        rec = self.css("#record")
        self.check(json.loads(rec.text).get("kind") == "M0", "a method shows as the JSON the tool exports")
        self.shot("method.png")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vantor", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vantor-page-")
    folder = os.path.join(work, "demo")
    subprocess.run([a.vantor, "demo", folder], check=True, stdout=subprocess.DEVNULL)
    kinds = {}
    for n in sorted(os.listdir(folder)):
        r = subprocess.run([a.vantor, "info", "--json", os.path.join(folder, n)], capture_output=True, text=True)
        try:
            info = json.loads(r.stdout)
        except ValueError:
            continue
        info = info[0] if isinstance(info, list) else info
        kinds.setdefault(info.get("kind"), n)
    names = {"chromatogram": kinds.get("chromatogram"), "3d": kinds.get("R3"), "multichannel": kinds.get("RM"),
             "method": kinds.get("M0"), "damaged": "damaged-run.dat"}
    if None in names.values():
        print("FAIL the demo's folder lacks a kind: %s" % names)
        return 1
    # A chromatogram cut after its first block: the header still counts all its samples.
    with open(os.path.join(folder, names["chromatogram"]), "rb") as f:
        head = f.read(23 + 4 + 600)
    with open(os.path.join(folder, names["damaged"]), "wb") as f:
        f.write(head)

    # The catalogue of the folder, then the damaged file written again (the
    # same bytes, a later time): the catalogue's list must say it changed.
    catalogue = os.path.join(work, "catalogue.sqlite")
    subprocess.run([a.vantor, "index", folder, "-o", catalogue], check=True, stdout=subprocess.DEVNULL)
    time.sleep(0.01)
    with open(os.path.join(folder, names["damaged"]), "wb") as f:
        f.write(head)

    server, base = start_server(a.vantor, folder)
    listing, catalogue_base = start_server(a.vantor, folder, "--catalogue", catalogue, "--axis-unit", "s")
    result = 1
    codes = []
    try:
        result = run(a, base, names, catalogue_base)
    finally:
        for p in (server, listing):
            p.send_signal(signal.SIGTERM)
            try:
                codes.append(p.wait(timeout=20))
            except subprocess.TimeoutExpired:
                p.kill()
                codes.append(-1)
        shutil.rmtree(work, ignore_errors=True)
    if codes != [0, 0]:
        print("FAIL vantor serve exited with %s" % codes)
        return 1
    return result


def run(a, base, names, catalogue_base):
    browser = profile = None
    try:
        try:
            browser, profile = start_browser()
        except Exception as e:  # the browser alone may fail to start here
            print("SKIP: headless Chromium cannot start on this machine: %s" % str(e).splitlines()[0])
            return SKIP
        t = page_tests(browser, base, a.out, names, catalogue_base)
        for test in (t.run_list, t.catalogue_list, t.chromatogram, t.heat_map, t.overlay, t.damaged, t.others):
            try:
                test()
            except Exception:
                t.check(False, test.__name__ + " raised:\n" + traceback.format_exc())
                try:
                    t.shot("failed-" + test.__name__ + ".png")
                except Exception:
                    pass
        print("%d checks failed" % len(t.failures) if t.failures else "all checks passed")
        return 1 if t.failures else 0
    finally:
        if browser:
            browser.quit()
        if profile:
            shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
