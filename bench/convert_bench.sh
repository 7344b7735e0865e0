#!/bin/sh
# convert_bench.sh VANTOR BENCH_FILES -- speed-up of vantor convert --format cdf with the number of jobs
#
# V32_CONVERT_FILES chromatograms (default 384) of V32_CONVERT_SAMPLES
# samples (default 100000), written by bench_files with the library, so that
# one job takes some seconds and the start of the processes does not count;
# converted to netCDF with 1, 2, 4 and 8 jobs, the best of three runs each
# after one untimed run.
# Prints each time beside the one-job time of the same run, the speed-up,
# the ideal (jobs) and the goal of 0.7 x jobs, and the load average at the
# start: on a machine that others share, the figures drop with it.
set -eu
vantor=${1:?usage: convert_bench.sh VANTOR BENCH_FILES}
files=${2:?usage: convert_bench.sh VANTOR BENCH_FILES}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
count=${V32_CONVERT_FILES:-384}
samples=${V32_CONVERT_SAMPLES:-100000}
"$files" "$work/in" "$count" "$samples"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

best() {  # best wall time in seconds of three conversions with $1 jobs
    b=""
    for _ in 1 2 3; do
        rm -rf "$work/out"
        t0=$(date +%s.%N)
        "$vantor" convert "$work/in" -o "$work/out" --format cdf --jobs "$1" >/dev/null
        t1=$(date +%s.%N)
        b=$(echo "$t0 $t1 ${b:-1e9}" | awk '{ d = $2 - $1; print (d < $3 ? d : $3) }')
    done
    echo "$b"
}

# One untimed run first brings the inputs and the program into the page
# cache, so that the one-job row (the baseline of every speed-up) is
# measured under the same conditions as the others.
rm -rf "$work/out"
"$vantor" convert "$work/in" -o "$work/out" --format cdf --jobs 1 >/dev/null
one=$(best 1)
printf '%-36s %10s %10s %8s %6s %6s\n' "figure" "seconds" "1 job" "speed-up" "ideal" "goal"
for j in 1 2 4 8; do
    if [ "$j" = 1 ]; then t=$one; else t=$(best "$j"); fi
    echo "$j $t $one $count" | awk '{ printf "%-36s %10.3f %10.3f %8.2f %6d %6.2f\n", "convert/cdf_" $4 "_files_jobs_" $1, $2, $3, $3 / $2, $1, 0.7 * $1 }'
done
