#!/bin/sh
# Regenerates the artwork: the SVG sources from design.py, then the PNGs at
# twice their size with orvel-artwork. Usage: tools/artwork/render.sh [build folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-artwork}

python3 "$here/design.py" "$root/resources/artwork"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target orvel-artwork >/dev/null
tool="$build/bin/orvel-artwork"

"$tool" "$root/resources/artwork/orvel-mark.svg" "$root/resources/icons/orvel-mark.png"
"$tool" "$root/resources/artwork/orvel-wordmark.svg" "$root/resources/images/orvel-wordmark.png"
"$tool" "$root/resources/artwork/coldmeridian-wordmark.svg" "$root/resources/images/coldmeridian-wordmark.png"
