#!/usr/bin/env bash
# Installs what is missing, builds in build/ and starts the launcher.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
orvel_install_missing
orvel_build build
exec build/bin/OrvelLauncher "$@"
