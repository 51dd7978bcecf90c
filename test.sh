#!/usr/bin/env bash
# Installs what is missing, builds in build/ and runs the whole test suite.
# Extra arguments go to ctest (for example ./test.sh -R install).
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"
source scripts/deps.sh
orvel_install_missing
orvel_build build
cd build
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
# A filter that matches nothing, or a suite that registered no test, fails
# instead of passing quietly.
ctest --output-on-failure --no-tests=error -j"$jobs" "$@"
