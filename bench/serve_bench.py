#!/usr/bin/python3
"""vantor serve, measured: the time to first paint of a 10^6-sample
chromatogram and of a 2000 x 512 heat map in headless Chromium, and the
server's time per trace request at 10^4, 10^6 and 10^7 samples beside
`vantor export` of the same file to CSV.

Build without sanitizers first (README: build/release), then
    /usr/bin/python3 bench/serve_bench.py --build build/release
Not part of the test command."""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "vantor", "tests"))


def signal_of(n, rng):
    import numpy as np
    t = np.arange(n, dtype=np.float64) / n
    y = 2000 + 500 * t + rng.normal(0, 40, n)
    for at, h, w in [(0.12, 40000, 0.004), (0.3, 90000, 0.006), (0.55, 60000, 0.01), (0.8, 120000, 0.008)]:
        y += h * np.exp(-0.5 * ((t - at) / w) ** 2)
    return y.astype(np.int32)


def make_files(folder):
    import numpy as np
    import vantor
    rng = np.random.default_rng(7)
    files = {}
    for n in (10**4, 10**6, 10**7):
        path = os.path.join(folder, "chrom_%d.dat" % n)
        vantor.write_chromatogram(path, signal_of(n, rng), 10)
        files[n] = os.path.basename(path)
    wl = np.arange(200, 200 + 512, dtype=np.uint16)
    t = np.arange(2000)[:, None] / 2000.0
    w = (wl[None, :] - 200) / 512.0
    m = 1000 + 50000 * np.exp(-0.5 * ((t - 0.4) / 0.01) ** 2) * np.exp(-0.5 * ((w - 0.3) / 0.1) ** 2) \
        + 30000 * np.exp(-0.5 * ((t - 0.7) / 0.02) ** 2) * np.exp(-0.5 * ((w - 0.6) / 0.15) ** 2)
    vantor.write_3d(os.path.join(folder, "map.r3"), m.astype(np.int32), wl, 3.0)
    files["3d"] = "map.r3"
    return files


def timed(f, repeat):
    out = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        out.append(time.perf_counter() - t0)
    return out


def fetch(base, route, **params):
    with urllib.request.urlopen(base + "api/" + route + "?" + urllib.parse.urlencode(params), timeout=120) as r:
        return r.read()


def paint(browser, base, name, selector, wait):
    browser.get("about:blank")
    browser.get(base + "#/file/" + urllib.parse.quote(name, safe=""))
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    wait.until(ec.presence_of_element_located((By.CSS_SELECTOR, selector + "[data-painted-at]")))
    return float(browser.find_element("css selector", selector).get_attribute("data-painted-at")) / 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--repeat", type=int, default=20)
    a = ap.parse_args()
    vantor_exe = os.path.join(a.build, "bin", "vantor")
    os.environ.setdefault("VANTOR_READ_LIBRARY", os.path.join(a.build, "bin", "libvantor_read.so"))
    work = tempfile.mkdtemp(prefix="vantor-serve-bench-")
    try:
        files = make_files(work)
        server = subprocess.Popen([vantor_exe, "serve", work, "--port", "0"], stdout=subprocess.PIPE, text=True)
        line = server.stdout.readline()
        base = line[line.find("http://"):].strip()
        try:
            print("server time per trace request (whole run, 1000 columns), beside vantor export to CSV:")
            print("%10s %12s %12s %14s %16s" % ("samples", "first (ms)", "next (ms)", "zoomed (ms)", "export (ms)"))
            for n in (10**4, 10**6, 10**7):
                name = files[n]
                first = timed(lambda: fetch(base, "trace", path=name, width=1000), 1)[0]
                warm = statistics.median(timed(lambda: fetch(base, "trace", path=name, width=1000), a.repeat))
                span = n * 10 / 1000 / 60  # 10 ms a sample, in minutes
                zoom = statistics.median(timed(lambda: fetch(base, "trace", path=name, width=1000,
                                                             **{"from": span * 0.5, "to": span * 0.5001 + 1e-4}), a.repeat))
                out = os.path.join(work, "out.csv")

                def export():
                    if os.path.exists(out):
                        os.remove(out)
                    subprocess.run([vantor_exe, "export", os.path.join(work, name), "-o", out], check=True,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                ex = statistics.median(timed(export, 3))
                print("%10d %12.1f %12.2f %14.2f %16.1f" % (n, first * 1e3, warm * 1e3, zoom * 1e3, ex * 1e3))

            hm = lambda: fetch(base, "heatmap", path=files["3d"], cols=1000, rows=380)
            first = timed(hm, 1)[0]
            warm = statistics.median(timed(hm, a.repeat))
            print("server time per heat-map request (2000 x 512 to 1000 x 380 cells): first %.1f ms, next %.1f ms, %d bytes"
                  % (first * 1e3, warm * 1e3, len(hm())))

            from serve_page_test import start_browser
            from selenium.webdriver.support.ui import WebDriverWait
            browser, profile = start_browser()
            try:
                wait = WebDriverWait(browser, 120)
                print("first paint in headless Chromium (navigation start to the drawn frame):")
                for label, name, sel in [("chromatogram, 10^6 samples", files[10**6], '.plot[data-role="chromatogram"]'),
                                         ("chromatogram, 10^7 samples", files[10**7], '.plot[data-role="chromatogram"]'),
                                         ("heat map, 2000 x 512", files["3d"], "#heatmap-panel")]:
                    runs = [paint(browser, base, name, sel, wait) for _ in range(5)]
                    print("  %-28s first %7.0f ms, median of the next four %7.0f ms" %
                          (label, runs[0] * 1e3, statistics.median(runs[1:]) * 1e3))
            finally:
                browser.quit()
                shutil.rmtree(profile, ignore_errors=True)
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=30)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
