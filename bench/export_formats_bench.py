#!/usr/bin/python3
"""export_formats_bench.py -- vantor export of a 3D file of 2000 spectra x
512 wavelengths to every format, each beside writing the same number of
bytes with one write() in the same run, the .nc also beside nccopy of it;
output sizes beside the input's; the CSV also at ten times the size, its
peak memory beside the input's size.

    /usr/bin/python3 bench/export_formats_bench.py [VANTOR] [SPECTRA] [WAVELENGTHS]

VANTOR defaults to build/release/bin/vantor (a build without sanitizers:
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DV32_TESTS=OFF
&& cmake --build build/release --target vantor).  Times are the best of 3
runs, warm page cache; the peak memory of each export is read from
/usr/bin/time when it is there.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

REPEAT = 3


def write_r3(path, n, w):
    """A closed 3D file as the library lays it out: header and directory,
    IDX (160), SEA (96 + 16 stamp), STO (interval 30 ticks, start 0, end
    n - 1), WAV, SPE (a header word and w values per spectrum)."""
    r = 4 * (w + 1)
    entries = [(b"IDX\0", 0, 160), (b"SEA\0", 160, 112), (b"STO\0", 272, 32), (b"WAV\0", 304, 2 * w),
               (b"SPE\0", 304 + 2 * w, r * n)]
    rng = np.random.default_rng(21)
    t = np.arange(n)[:, None]
    j = np.arange(w)[None, :]
    # Peaks with spectra of their own on a drifting baseline, with noise: counts as a detector gives them.
    peaks = sum(a * np.exp(-0.5 * ((t - c) / s) ** 2) * np.exp(-0.5 * ((j - m) / 60.0) ** 2)
                for a, c, s, m in [(80000, 300, 12, 100), (50000, 900, 20, 250), (120000, 1500, 9, 400)])
    values = (peaks + 500 + 0.2 * t + rng.normal(0, 40, (n, w))).astype("<i4")
    rec = np.empty((n, w + 1), dtype="<i4")
    rec[:, 0] = np.arange(n)
    rec[:, 1:] = values
    with open(path, "wb") as f:
        f.write(b"R3" + struct.pack("<H", 5))
        for tag, off, size in entries:
            f.write(tag + struct.pack("<II", off, size))
        f.write(bytes(range(160)) + bytes(range(96)) + b"26/12/2215:30:07")
        f.write(bytes(20) + struct.pack("<fff", 30.0, 0.0, float(n - 1)))
        f.write(np.arange(190, 190 + w, dtype="<u2").tobytes())
        f.write(rec.tobytes())


def best(cmd):
    times = []
    for _ in range(REPEAT):
        t0 = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    return min(times)


def peak_kib(cmd):
    if not os.path.exists("/usr/bin/time"):
        return None
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True, check=True)
    return int(p.stderr.strip().splitlines()[-1])


def write_once(path, nbytes):
    data = bytes(nbytes)
    times = []
    for _ in range(REPEAT):
        t0 = time.perf_counter()
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, data)
        os.close(fd)
        times.append(time.perf_counter() - t0)
    os.remove(path)
    return min(times)


def main():
    vantor = sys.argv[1] if len(sys.argv) > 1 else "build/release/bin/vantor"
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    w = int(sys.argv[3]) if len(sys.argv) > 3 else 512
    work = tempfile.mkdtemp(prefix="vantor-export-bench-")
    try:
        src = os.path.join(work, "run.r3")
        write_r3(src, n, w)
        in_size = os.path.getsize(src)
        print(f"input: {n} spectra x {w} wavelengths, {in_size} bytes; best of {REPEAT}, warm cache")
        start = best([vantor, "--help"])
        print(f"process start and exit (vantor --help): {start:.3f} s, part of every export figure")
        print(f"{'format':<8} {'export s':>9} {'write() s':>10} {'ratio':>7} {'size':>11} {'/input':>7} {'peak MiB':>9}")
        for fmt in ("csv", "nc", "animl", "mzML"):
            out = os.path.join(work, "run." + fmt)
            cmd = [vantor, "export", src, "-o", out, "--force"]
            t = best(cmd)
            size = os.path.getsize(out)
            base = write_once(os.path.join(work, "plain.bin"), size)
            peak = peak_kib(cmd)
            peak_s = f"{peak / 1024:9.1f}" if peak else f"{'-':>9}"
            print(f"{fmt:<8} {t:9.3f} {base:10.4f} {t / base:7.1f} {size:11d} {size / in_size:7.2f} {peak_s}")
        # CSV at two sizes: its rate beside write(), its peak memory beside the file's size.
        print("csv of a larger file: export beside one write() of its bytes, peak memory beside the input")
        for spectra in (n, 10 * n):
            big = os.path.join(work, f"run{spectra}.r3")
            write_r3(big, spectra, w)
            out = os.path.join(work, "big.csv")
            cmd = [vantor, "export", big, "-o", out, "--force"]
            t = best(cmd)
            size = os.path.getsize(out)
            base = write_once(os.path.join(work, "plain.bin"), size)
            peak = peak_kib(cmd)
            print(f"  {spectra:6d} x {w}: {os.path.getsize(big) / 2**20:7.1f} MiB in, {size / 2**20:7.1f} MiB csv, "
                  f"{t:.3f} s beside {base:.3f} s: ratio {t / base:.1f}; {size / t / 2**20:.0f} MiB/s; "
                  f"peak {peak / 1024 if peak else float('nan'):.1f} MiB")
            os.remove(big)
            os.remove(out)
        if shutil.which("nccopy"):
            nc, copy = os.path.join(work, "run.nc"), os.path.join(work, "copy.nc")
            t_export = best([vantor, "export", src, "-o", nc, "--force"])
            t_copy = best(["nccopy", nc, copy])
            print(f"nc export {t_export:.3f} s beside nccopy of the .nc {t_copy:.3f} s: ratio {t_export / t_copy:.2f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
