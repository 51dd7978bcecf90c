#!/usr/bin/env bash
# Installs what is missing, builds in build/ and runs the whole test suite.
# Extra arguments go to ctest (for example ./test.sh -R install).
# ORVEL_JOBS caps the parallel build and test jobs.
# ./test.sh --sanitize does the same in build-sanitize/ with AddressSanitizer
# and UndefinedBehaviorSanitizer; any report fails the test that made it.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"
source scripts/deps.sh
build_dir=build
cmake_options=()
if [ "${1:-}" = "--sanitize" ]; then
    shift
    build_dir=build-sanitize
    cmake_options=(-DORVEL_SANITIZE=ON)
    suppressions="$PWD/tests/sanitize/lsan.supp"
    export ASAN_OPTIONS="abort_on_error=1:halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0"
fi
orvel_install_missing
# Warnings are errors here, so that none creeps into the tree.
orvel_build "$build_dir" -DORVEL_WERROR=ON "${cmake_options[@]}"
cd "$build_dir"
jobs=${ORVEL_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
# A filter that matches nothing, or a suite that registered no test, fails
# instead of passing quietly.
ctest --output-on-failure --no-tests=error -j"$jobs" "$@"
