#!/usr/bin/env bash
# vantor32.sh -- set-up, build, the example and the whole test suite
# (./vantor32.sh help says what each command does)
set -euo pipefail
cd "$(dirname "$0")"

usage() {
    cat <<'EOF'
./vantor32.sh demo [d]   install, build natively and run `vantor demo` into d (default build/demo)
./vantor32.sh example    build natively and run the example program
./vantor32.sh setup      install what a fresh Debian machine lacks, configure and build all four configurations
./vantor32.sh test       build and test the native, native32, win32 and clang configurations,
                         then run every fuzz target briefly (V32_FUZZ_SECONDS, default 20)
./vantor32.sh fuzz [s]   run every fuzz target for s seconds (default 60)
./vantor32.sh bench [filter]  build and run the benchmarks: 64-bit, 32-bit, and the DLL under wine
./vantor32.sh valgrind   build without sanitizers and run every test program under valgrind memcheck
./vantor32.sh tsan       build with ThreadSanitizer and run the tests that use several threads
./vantor32.sh help       this text
EOF
}

PRESETS=(native native32 win32 clang)

# Debian packages, in groups by what needs them; each command installs the
# groups it uses, and only what is missing.  One package a line.
PKG_BUILD=(              # every build: the library and its tests
    cmake
    ninja-build
    g++
    googletest
    pkg-config
)
PKG_32=(                 # native32
    g++-multilib
)
PKG_CROSS=(              # win32: the DLL, its tests under wine
    g++-mingw-w64-i686
    wine
    wine32:i386
)
PKG_CLANG=(              # the clang configuration and the fuzz targets
    clang
)
PKG_TOOL=(               # the vantor tool and its tests (native and clang)
    libcli11-dev
    nlohmann-json3-dev
    libnetcdf-dev
    netcdf-bin
    libcairo2-dev
    libxml2-dev          # the AnIML and mzML writers
    libssl-dev           # SHA-1 of mzML, SHA-256 of manifests
    zlib1g-dev
    libxml2-utils        # the tests' readers: xmllint, OpenMS, xarray, h5py, xmlschema, pymzml
    openms
    python3-pymzml
    python3-xarray
    python3-h5py
    python3-h5netcdf
    python3-xmlschema
    libsqlite3-dev       # the archive's catalogue, and the sqlite3 shell of its README
    sqlite3
    libcpp-httplib-dev   # vantor serve
    chromium             # the viewer's page tests: the browser,
    chromium-driver      # its driver
    python3-selenium     # and the script that drives it
    poppler-utils        # the plot tests read PDFs back (pdftoppm, pdftotext)
)
PKG_PYTHON=(             # the Python package and its tests
    python3-numpy
    python3-pytest
    python3-setuptools
    python3-pip
    python3-wheel
    binutils
    python3-scipy        # the tests' reference
    python3-pandas
    python3-dask         # vantor.archive on a cluster, and its test
    python3-distributed
)
PKG_R=(                  # the R package and its check
    make
    r-base-core
    r-cran-testthat
)
PKG_ALL=("${PKG_BUILD[@]}" "${PKG_32[@]}" "${PKG_CROSS[@]}" "${PKG_CLANG[@]}" "${PKG_TOOL[@]}" "${PKG_PYTHON[@]}"
    "${PKG_R[@]}")

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Installs those of the named packages that are not installed (an :i386
# package first adds the i386 architecture).
install_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
    fi
    echo "installing: ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

wine_ready() {
    # The first start of wine creates its prefix; do it once, quietly.
    export WINEDEBUG=-all
    if [ ! -f "${WINEPREFIX:-$HOME/.wine}/system.reg" ]; then
        wineboot -i >/dev/null 2>&1 || true
    fi
}

build() {
    local p=$1
    shift
    cmake --preset "$p" >/dev/null
    cmake --build --preset "$p" "$@"
}

case "${1:-test}" in
setup)
    install_packages "${PKG_ALL[@]}"
    wine_ready
    for p in "${PRESETS[@]}"; do build "$p"; done
    ;;
demo)
    install_packages "${PKG_BUILD[@]}" "${PKG_TOOL[@]}"
    build native --target vantor
    ./build/native/bin/vantor demo --force "${2:-build/demo}"
    ;;
example)
    install_packages "${PKG_BUILD[@]}" "${PKG_TOOL[@]}"
    build native --target vantor32_example
    ./build/native/bin/vantor32_example "${2:-build/example.dat}"
    ;;
test)
    install_packages "${PKG_ALL[@]}"
    wine_ready
    status=0
    for p in "${PRESETS[@]}"; do
        echo "=== $p"
        build "$p"
        ctest --preset "$p" -j2 || status=1
    done
    # The Python and R packages installed as a user installs them.
    echo "=== packages"
    tests/packages/run.sh || status=1
    # A brief run of every fuzz target from its seeds (V32_FUZZ_SECONDS each, all at once).
    echo "=== fuzz"
    fuzz/run.sh "${V32_FUZZ_SECONDS:-20}" || status=1
    exit $status
    ;;
fuzz)
    install_packages "${PKG_BUILD[@]}" "${PKG_CLANG[@]}"
    exec fuzz/run.sh "${2:-60}"
    ;;
bench)
    install_packages "${PKG_BUILD[@]}" "${PKG_32[@]}" "${PKG_CROSS[@]}" "${PKG_TOOL[@]}" libbenchmark-dev \
        libbenchmark-dev:i386
    for p in bench bench32; do
        echo "=== $p"
        build "$p" >/dev/null
        for b in build/"$p"/bin/*_bench; do
            "$b" --benchmark_filter="${2:-.}" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
        done | tee build/"$p"/figures.txt
    done
    # 32-bit against 64-bit: the library rates of the figures both tables hold.
    echo "=== 32-bit rate / 64-bit rate of the library (at least 0.67: 32-bit within 1.5x of 64-bit)"
    awk 'function rate(v, u) { return v * (u ~ /^G/ ? 1e9 : u ~ /^M/ ? 1e6 : u ~ /^k/ ? 1e3 : 1) }
         $1 ~ /\// && $1 !~ /\/(library|baseline)/ && NF == 6 && $2 ~ /^[0-9.]+$/ { r = rate($2, $3); if (FILENAME ~ /bench32/) b[$1] = r; else a[$1] = r }
         END { for (f in a) if (f in b && a[f] > 0) printf "%-44s %8.3g\n", f, b[f] / a[f] }' \
        build/bench/figures.txt build/bench32/figures.txt | sort
    # The DLL has no Google Benchmark: its chromatogram figures come from the
    # plain timing harness, under wine.
    echo "=== bench-win32 (chrom_timing under wine)"
    wine_ready
    build bench-win32 >/dev/null
    (cd build/bench-win32/bin && wine ./chrom_timing.exe)
    # vantor convert at 1 to 8 jobs, with a build of the tool as it ships.
    echo "=== convert"
    cmake -S . -B build/bench-tool -G Ninja -DCMAKE_BUILD_TYPE=Release -DV32_TESTS=OFF >/dev/null
    cmake --build build/bench-tool --target vantor >/dev/null
    bench/convert_bench.sh build/bench-tool/bin/vantor build/bench/bin/bench_files
    ;;
valgrind)
    install_packages "${PKG_BUILD[@]}" "${PKG_TOOL[@]}" valgrind
    build valgrind
    status=0
    # The tool's tests run the vantor program: memcheck follows them into it
    # (and the shell that starts it), one log per process; a process with an
    # error or a definite leak exits 99, which fails its test.  Programs that
    # are not ours (ncdump, script, poppler's) run without it.
    logs=build/valgrind/memcheck
    rm -rf "$logs"
    mkdir -p "$logs"
    for t in build/valgrind/bin/*_tests; do
        echo "=== $(basename "$t")"
        valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
            --trace-children=yes --trace-children-skip='*/ncdump,*/script,*/pdftoppm,*/pdftotext' \
            --log-file="$logs/$(basename "$t").%p.log" "$t" >"$t.valgrind.log" 2>&1 || status=1
        grep -E "^\[  (PASSED|FAILED) " "$t.valgrind.log" | head -n 20
        reports=$(grep -lE "^==[0-9]+== +(Invalid|Conditional|Syscall param|Mismatched|[0-9,]+ bytes in)" \
            "$logs/$(basename "$t")".*.log 2>/dev/null || true)
        for f in $reports; do
            status=1
            echo "memcheck report: $f"
            head -n 20 "$f"
        done
    done
    exit $status
    ;;
tsan)
    install_packages "${PKG_BUILD[@]}"
    build tsan
    # The address space layout of some kernels is too random for TSan: setarch turns that off.
    run=(env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1)
    setarch "$(uname -m)" -R true 2>/dev/null && run+=(setarch "$(uname -m)" -R)
    "${run[@]}" build/tsan/bin/core_tests --gtest_filter='threads.*'
    "${run[@]}" build/tsan/bin/sweep_tests --gtest_filter='threads.*'
    ;;
help | -h | --help)
    usage
    ;;
*)
    usage >&2
    exit 2
    ;;
esac
