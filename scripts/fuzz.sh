#!/usr/bin/env bash
# Builds the whole tree with clang in build-clang/ (warnings as errors), then
# the libFuzzer programs in build-fuzz/, and runs each for a
# while, starting from the seeds in fuzz/corpus/<target>/.
#   scripts/fuzz.sh [seconds per target] [target...]
# Targets: manifest newsfeed profileoverride configuration (default: all).
# New inputs that reach new code land in build-fuzz/corpus/<target>/; a crash
# leaves its input in build-fuzz/findings/. Copy a crash input into
# fuzz/corpus/<target>/ once it is fixed: the corpus replay test
# (fuzz/tst_corpus) then keeps it fixed in the normal build.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(manifest newsfeed profileoverride configuration)

compiler=""
for candidate in clang++-14 clang++; do
    if command -v "$candidate" >/dev/null 2>&1; then
        compiler=$candidate
        break
    fi
done
if [ -z "$compiler" ]; then
    echo "No clang++ found; libFuzzer needs clang (Debian: clang-14 libclang-rt-14-dev)." >&2
    exit 1
fi
c_compiler=${compiler/clang++/clang}

jobs=${ORVEL_JOBS:-$(nproc)}
[ "$jobs" -gt 6 ] && jobs=6
# clang warns where g++ does not: the whole tree is built with it first,
# warnings as errors, so that none creeps in unseen by ./test.sh's g++.
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_WERROR=ON \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_C_COMPILER="$c_compiler" >/dev/null
cmake --build build-clang -j"$jobs"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_FUZZ=ON -DORVEL_WERROR=ON \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_C_COMPILER="$c_compiler" >/dev/null
cmake --build build-fuzz -j"$jobs" --target "${targets[@]/#/fuzz_}"

mkdir -p build-fuzz/findings
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
failed=0
for target in "${targets[@]}"; do
    work="build-fuzz/corpus/$target"
    mkdir -p "$work"
    echo "== $target: ${seconds}s"
    # The work folder comes first: libFuzzer writes new inputs there and
    # only reads the committed seeds.
    if ! "build-fuzz/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -artifact_prefix="build-fuzz/findings/$target-" -print_final_stats=1 \
        "$work" "fuzz/corpus/$target" 2>"build-fuzz/$target.log"; then
        echo "   FAILED: see build-fuzz/$target.log and build-fuzz/findings/" >&2
        failed=1
    fi
    grep -E 'stat::number_of_executed_units|stat::new_units_added' "build-fuzz/$target.log" \
        | sed 's/^/   /' || true
    tail -n 1 "build-fuzz/$target.log" | sed 's/^/   /'
done
exit $failed
