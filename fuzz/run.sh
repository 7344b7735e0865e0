#!/usr/bin/env bash
# fuzz/run.sh [seconds] -- builds the fuzz targets with clang and runs each
# for the given time (default 60 s).  Crashes land in build/fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
flags="-g -O1 -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DV32_FUZZ=ON -DV32_TESTS=OFF -DV32_TOOLS=OFF >/dev/null
cmake --build build/fuzz
mkdir -p build/fuzz/crashes
status=0
for t in build/fuzz/bin/*_fuzz; do
    name=$(basename "$t")
    mkdir -p "build/fuzz/corpus/$name"
    echo "=== $name ($secs s)"
    "$t" -max_total_time="$secs" -max_len=8192 -rss_limit_mb=4096 -malloc_limit_mb=2048 \
         -artifact_prefix="build/fuzz/crashes/$name-" "build/fuzz/corpus/$name" 2>&1 | tail -n 3 || status=1
done
exit $status
