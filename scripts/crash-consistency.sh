#!/usr/bin/env bash
# The full crash-consistency run: the launcher's core is SIGKILLed while it
# installs and updates the sample build from nginx, ROUNDS times per
# scenario at random moments plus once at each finishing step, restarted,
# and checked. Prints kills, convergences, corrupt files (must be 0) and
# the bytes fetched again.
#
#   scripts/crash-consistency.sh [ROUNDS] [SEED]
#
# ROUNDS defaults to 100, SEED to a random one (printed, so a failing run
# can be repeated). Builds in build/ first. Exit status 0 when every round
# converged with 0 corrupt files. A failed run keeps its whole log, and each
# failed round the whole output of both of its runs, under
# build/tests/crash/ (the paths are printed).
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
rounds=${1:-100}
seed=${2:-$((RANDOM * 32768 + RANDOM))}
case $rounds in ''|*[!0-9]*) echo "ROUNDS must be a number" >&2; exit 64 ;; esac
case $seed in ''|*[!0-9]*) echo "SEED must be a number" >&2; exit 64 ;; esac
source scripts/deps.sh
orvel_build build >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
kept=build/tests/crash/crash-consistency-$seed.log
status=0
ORVEL_CRASH_ROUNDS=$rounds ORVEL_CRASH_SEED=$seed \
    build/tests/crash/crash_tst_crashconsistency >"$log" 2>&1 || status=$?
grep -E '^(FAIL!|crash |QINFO.*reference (runs|install))' "$log" | sed 's/^QINFO  : [^ ]* //'
grep -E '^Totals:' "$log"
if [ "$status" -ne 0 ]; then
    echo "crash-consistency run failed (seed $seed); around the first failure:" >&2
    grep -m1 -B20 -A3 '^FAIL!' "$log" >&2 || tail -50 "$log" >&2
    cp "$log" "$kept"
    echo "the whole log: $kept" >&2
    grep -o "both runs' output: [^)]*" "$log" | sort -u >&2 || true
fi
exit "$status"
