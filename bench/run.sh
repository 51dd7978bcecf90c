#!/usr/bin/env bash
# Runs the benchmarks of an existing build and prints their figures.
# Usage: bench/run.sh [build-folder]   (default: build/ beside this folder)
# Builds nothing: build the bench_* targets first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
status=0
for name in hash verify download install speedlimit trafficserver record scene startup news; do
    exe=""
    for candidate in "$build/bench/bench_$name" "$build/bin/bench_$name"; do
        [ -x "$candidate" ] && exe="$candidate" && break
    done
    if [ -z "$exe" ]; then
        echo "bench_$name not found under $build (build the bench_$name target first)" >&2
        status=1
        continue
    fi
    QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="orvel.*=false" "$exe" || status=1
    echo
done
exit $status
