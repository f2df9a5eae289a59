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
# A session of its own, so that Ctrl-C at the terminal reaches the game and
# this script but not the display.
setsid Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -f "$fifo"' EXIT
read -r number <"$fifo"
echo "tovaquill: virtual display :$number (watch it with a VNC server or screenshots)" >&2
# The game runs in the background so that a stop signal reaches this script at
# once: it is handed on, and the display goes only after the game has ended by
# it (saving what it must), never under a running game. The script's exit
# status is the game's.
game_pid=
stopping=
for signal in TERM INT HUP; do
    trap 'stopping='"$signal"'
        if [ -n "$game_pid" ]; then kill -'"$signal"' "$game_pid" 2>/dev/null || true; fi' "$signal"
done
DISPLAY=":$number" "$game" &
game_pid=$!
[ -z "$stopping" ] || kill -"$stopping" "$game_pid" 2>/dev/null || true
status=0
while :; do
    wait "$game_pid" && status=0 || status=$?
    kill -0 "$game_pid" 2>/dev/null || break # else a signal cut the wait short
done
exit "$status"
