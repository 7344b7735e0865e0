#!/usr/bin/env bash
# fuzz/run.sh [seconds] [jobs] -- builds the fuzz targets with clang and runs
# each for the given time (default 60 s), up to jobs targets at once (default
# all).  Each target starts from its seeds in fuzz/corpus/<target>/ (small
# files the library writes; tests/sweep/corpus_test.cpp makes them) and keeps
# what it finds in build/fuzz/corpus/<target>/.  Crashes land in
# build/fuzz/crashes/, logs in build/fuzz/logs/.  Prints per target the
# executions, the coverage and the findings; fails when a target found one.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
jobs=${2:-0}
flags="-g -O1 -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DV32_FUZZ=ON -DV32_TESTS=OFF -DV32_TOOLS=OFF >/dev/null
cmake --build build/fuzz >/dev/null
mkdir -p build/fuzz/crashes build/fuzz/logs

run_one() {
    local t=$1 name
    name=$(basename "$t")
    mkdir -p "build/fuzz/corpus/$name"
    local seeds=()
    [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
    "$t" -max_total_time="$secs" -max_len=8192 -rss_limit_mb=4096 -malloc_limit_mb=2048 -print_final_stats=1 \
         -artifact_prefix="build/fuzz/crashes/$name-" "build/fuzz/corpus/$name" "${seeds[@]}" \
         >"build/fuzz/logs/$name.log" 2>&1
}

targets=(build/fuzz/bin/*_fuzz)
[ "$jobs" -gt 0 ] || jobs=${#targets[@]}
echo "=== ${#targets[@]} targets, $secs s each, $jobs at once"
pids=()
for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    run_one "$t" &
    pids+=($!)
done
status=0
for i in "${!pids[@]}"; do wait "${pids[$i]}" || status=1; done

printf '%-20s %12s %8s %8s %s\n' target executions cov ft findings
for t in "${targets[@]}"; do
    name=$(basename "$t")
    log=build/fuzz/logs/$name.log
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    found=$(grep -cE '^==[0-9]+==ERROR|runtime error|deadly signal|Test unit written' "$log" || true)
    printf '%-20s %12s %8s %8s %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found"
    [ "$found" = 0 ] || { status=1; grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" | head -n 5; }
done
exit $status
