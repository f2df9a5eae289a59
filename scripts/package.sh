#!/usr/bin/env bash
# Builds the Debian package of the game and its tool, to install on every
# kiosk: only the packages a build needs, a Release build of the programs
# alone (no tests, no benchmarks) in build-package/, and the .deb there.
# Prints its path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-package"

bash "$root/scripts/setup.sh" --package
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOVAQUILL_TESTS=OFF \
    -DTOVAQUILL_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/tovaquill_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tovaquill_*.deb
