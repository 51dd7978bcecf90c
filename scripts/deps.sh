# Sourced by run.sh and test.sh: installs the Debian packages that are missing.
orvel_packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev libssl-dev
    openssl nginx jq curl varnish trafficserver libnghttp2-dev
    fonts-inter fonts-jetbrains-mono
    xvfb xauth x11-utils imagemagick dbus-daemon
    dpkg-dev desktop-file-utils appstream lintian devscripts man-db
    fusefat dosfstools
)

orvel_install_missing() {
    if ! command -v dpkg-query >/dev/null 2>&1; then
        echo "No dpkg-query: not a Debian system, so nothing is installed automatically." >&2
        echo "Make sure these (or your system's equivalents) are installed: ${orvel_packages[*]}" >&2
        return 0
    fi
    local missing=()
    local pkg
    for pkg in "${orvel_packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "These Debian packages are missing: ${missing[*]}" >&2
            echo "They cannot be installed from here: this is not root and sudo is not installed." >&2
            echo "Install them as root, then run this script again:" >&2
            echo "    apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
            return 1
        fi
    fi
    echo "Installing missing packages: ${missing[*]}"
    if ! "${sudo[@]}" apt-get update -qq; then
        echo "apt-get update failed; the missing packages are: ${missing[*]}" >&2
        return 1
    fi
    # A temporary policy-rc.d keeps the nginx package from starting a system
    # server on port 80; the tests and the content host start their own. Left
    # behind by an interrupted run it would stop every later package from
    # starting its service, so an interruption removes it too.
    local policy=/usr/sbin/policy-rc.d added_policy=0 saved_traps remove
    saved_traps=$(trap -p INT TERM)
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
        added_policy=1
        remove=$(printf '%q ' "${sudo[@]}" rm -f "$policy")
        trap "$remove; exit 130" INT
        trap "$remove; exit 143" TERM
        "${sudo[@]}" chmod +x "$policy"
    fi
    local rc=0
    # Through env: sudo drops the caller's environment.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" || rc=$?
    if [ $added_policy -eq 1 ]; then
        "${sudo[@]}" rm -f "$policy"
        trap - INT TERM
        eval "$saved_traps"
    fi
    [ $rc -eq 0 ] || echo "apt-get install failed; the missing packages are: ${missing[*]}" >&2
    return $rc
}

# orvel_build [folder [cmake options...]]; ORVEL_JOBS caps the parallel jobs
# (default: one per processor).
orvel_build() {
    local build_dir=${1:-build}
    [ $# -gt 0 ] && shift
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$build_dir" -j"${ORVEL_JOBS:-$(nproc)}"
}
