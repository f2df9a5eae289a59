#!/usr/bin/env bash
# Sets up, builds and starts the game in data/, which holds its assets and
# its save file. Without a reachable display the game runs inside a virtual
# X display, and the state trace still goes to standard output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/setup.sh" --play
# No build type: a new build/ gets the default one, an existing one keeps its own.
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" --target tovaquill -j "$(nproc)"

cd "$root/data"
game="$root/build/tovaquill"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$game"
fi

echo "tovaquill: no display found; running inside a virtual X display (Xvfb)" >&2
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -f "$fifo"' EXIT
read -r number <"$fifo"
echo "tovaquill: virtual display :$number (watch it with a VNC server or screenshots)" >&2
DISPLAY=":$number" "$game"
