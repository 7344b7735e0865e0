#!/usr/bin/env bash
# run.sh -- the language packages as a user installs them: `pip install ./python` builds and
# bundles a Release libvantor_read.so by itself, and the README's Python lines work from the
# installed package alone; the R package builds and `R CMD check` gives "Status: OK" offline.
# Run from the checkout's root (./vantor32.sh test does); a missing interpreter is a skip with
# a message, a failure exits 1.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "packages: FAILED: $*"; status=1; }

# A small 3D file for the README's lines, written by the tool of the native build.
vantor=build/native/bin/vantor
if [ -x "$vantor" ]; then
    "$vantor" demo --force "$work/demo" >/dev/null || fail "vantor demo"
fi

echo "--- python: pip install ./python"
py=/usr/bin/python3
if ! "$py" -c "import numpy, setuptools, wheel, pip" 2>/dev/null; then
    echo "packages: skipped the Python package: $py lacks numpy, setuptools, wheel or pip"
else
    # The wheel the build makes is tagged for the platform and bundles a library without sanitizers.
    if env -u VANTOR_READ_LIBRARY "$py" -m pip wheel --no-build-isolation --no-deps -q -w "$work/wheel" ./python \
        >"$work/pip-wheel.log" 2>&1; then
        wheel=$(ls "$work"/wheel/vantor-*.whl)
        case "$wheel" in
        *-py3-none-any.whl) fail "the wheel is not tagged for its platform: $wheel" ;;
        *) echo "built $(basename "$wheel")" ;;
        esac
    else
        cat "$work/pip-wheel.log"
        fail "pip wheel ./python"
    fi
    # pip install alone, into a folder of its own, then the README's lines with nothing else to help.
    if env -u VANTOR_READ_LIBRARY "$py" -m pip install --no-build-isolation --no-deps -q --target "$work/site" ./python \
        >"$work/pip-install.log" 2>&1; then
        (cd "$work" && env -u VANTOR_READ_LIBRARY -u LD_PRELOAD PYTHONPATH="$work/site" "$py" - "$work/demo/lc_run.r3" <<'PY'
import sys
from pathlib import Path

import vantor
from vantor import _capi

where = Path(_capi.lib._name).resolve()
assert where.parent == Path(vantor.__file__).resolve().parent, f"loaded {where}, not the bundled library"
run = vantor.read_3d(sys.argv[1])
run.values, run.times, run.wavelengths
assert run.values.shape == (run.times.size, run.wavelengths.size) and run.values.size > 0
print(f"installed package read {run.values.shape[0]} spectra x {run.values.shape[1]} wavelengths "
      f"through {where.name}")
PY
        ) || fail "the installed package's README lines"
    else
        cat "$work/pip-install.log"
        fail "pip install ./python"
    fi
fi

echo "--- R: R CMD build, R CMD check --no-manual"
if ! command -v R >/dev/null 2>&1; then
    echo "packages: skipped the R package: R is not installed (Debian: r-base-core, r-cran-testthat)"
elif ! Rscript -e 'library(testthat)' >/dev/null 2>&1; then
    echo "packages: skipped the R package: testthat is not installed (Debian: r-cran-testthat)"
else
    (
        cd "$work" &&
            R CMD build "$root/r" >"$work/r-build.log" 2>&1 &&
            # Offline: the check cannot ask a time server whether file stamps lie in the future.
            VANTOR_SOURCE_DIR="$root" _R_CHECK_SYSTEM_CLOCK_=0 _R_CHECK_CRAN_INCOMING_=false \
                R CMD check --no-manual vantor_*.tar.gz >"$work/r-check.log" 2>&1
    )
    if grep -q "^Status: OK" "$work/r-check.log"; then
        echo "R CMD check: Status: OK"
    else
        cat "$work/r-build.log" "$work/r-check.log"
        [ -f "$work/vantor.Rcheck/00check.log" ] && tail -n 40 "$work"/vantor.Rcheck/tests/testthat.Rout* 2>/dev/null
        fail "R CMD check"
    fi
fi
exit $status
