#!/usr/bin/env bash
# Installs what is missing, builds in build/ and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
orvel_install_missing
orvel_build build
cd build
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
ctest --output-on-failure -j"$jobs" "$@"
