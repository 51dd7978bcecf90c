#!/usr/bin/env bash
# Installs what is missing, builds in build/, starts the local HTTPS content
# host (tools/devhost) and the launcher against it. The host stops when the
# launcher exits. Arguments go to the launcher.
#
#   ORVEL_DEVHOST_PORT   port of the content host on 127.0.0.1 (default 8443)
#   ORVEL_FILLER_MB      MiB of filler data in each sample build (default 300)
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"
source scripts/deps.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # Install first, so that the command suggested below is there to run.
    orvel_install_missing >&2 || true
    echo "run.sh: no display (\$DISPLAY and \$WAYLAND_DISPLAY are both empty), so the launcher's window has nowhere to go." >&2
    echo "Run it under a virtual X server instead:" >&2
    echo "    xvfb-run -a -s '-screen 0 1600x900x24' $(printf '%q' "$PWD/run.sh")" >&2
    exit 1
fi

orvel_install_missing
orvel_build build

port=${ORVEL_DEVHOST_PORT:-8443}
launcher=""
stop_everything() {
    if [ -n "$launcher" ] && kill -0 "$launcher" 2>/dev/null; then
        kill -TERM "$launcher" 2>/dev/null || true
        wait "$launcher" 2>/dev/null || true
    fi
    tools/devhost/devhost stop || true
}
trap stop_everything EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

tools/devhost/devhost start --port "$port"
# The launcher reads game.json from its own folder; only this file is written.
cp build/devhost/game.json build/bin/game.json
echo "Wrote build/bin/game.json; starting the launcher."

# In the background so that Ctrl-C and TERM reach the traps at once; the
# EXIT trap then ends the launcher and stops the host.
ORVEL_EXTRA_CA_CERTS="$PWD/build/devhost/tls/ca.pem" build/bin/OrvelLauncher "$@" &
launcher=$!
status=0
wait "$launcher" || status=$?
launcher=""
exit "$status"
