#!/usr/bin/env bash
# Runs the README's two commands on a pristine Debian 12 (debootstrap minbase)
# in a chroot, as a new user's machine would: the only proof that setup.sh
# installs everything, since the development machines already have most of it.
#
#   bash scripts/check_fresh_debian.sh [COMMIT]    (as root; default HEAD)
#
# Takes a clean clone of COMMIT, so only committed work is checked. Keeps the
# chroot's logs in $KEEP_LOGS (default /tmp/fresh-debian-logs). MIRROR picks
# the Debian mirror (default http://deb.debian.org/debian).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
mirror=${MIRROR:-http://deb.debian.org/debian}
logs=${KEEP_LOGS:-/tmp/fresh-debian-logs}

if [ "$(id -u)" -ne 0 ]; then
    echo "check_fresh_debian: needs root (debootstrap, chroot, mounts)" >&2
    exit 2
fi
if ! command -v debootstrap >/dev/null; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap
fi

work=$(mktemp -d /var/tmp/fresh-debian.XXXXXX)
target=$work/root
mounted=()
# Signals every process whose root is the chroot (the game, Xvfb, a test's
# database server), which the host's process names cannot tell apart.
signal_chroot() {
    local p
    for p in /proc/[0-9]*; do
        if [ "$(readlink "$p/root" 2>/dev/null)" = "$target" ]; then
            kill "-$1" "${p#/proc/}" 2>/dev/null || true
        fi
    done
}
cleanup() {
    local m
    signal_chroot TERM
    sleep 2
    signal_chroot KILL
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        m=${mounted[i]}
        umount -R "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
    done
    # Only remove the tree once nothing of the host is mounted inside it.
    if ! findmnt -rn -o TARGET | grep -q "^$work/"; then
        rm -rf "$work"
    else
        echo "check_fresh_debian: left $work in place, something is still mounted there" >&2
    fi
}
trap cleanup EXIT

mkdir -p "$logs"
echo "== debootstrap bookworm minbase into $target"
debootstrap --variant=minbase bookworm "$target" "$mirror" >"$logs/debootstrap.log" 2>&1 ||
    { tail -20 "$logs/debootstrap.log"; exit 1; }
cat >"$target/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$target/etc/resolv.conf"

git clone -q "$root" "$target/root/tovaquill"
git -C "$target/root/tovaquill" checkout -q "$commit"

mount -t proc proc "$target/proc" && mounted+=("$target/proc")
mount --rbind /sys "$target/sys" && mount --make-rslave "$target/sys" && mounted+=("$target/sys")
mount --rbind /dev "$target/dev" && mount --make-rslave "$target/dev" && mounted+=("$target/dev")
mount -t tmpfs tmpfs "$target/tmp" && mounted+=("$target/tmp")

in_chroot() {
    chroot "$target" /usr/bin/env -i HOME=/root USER=root LOGNAME=root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -c "$1"
}

# npm (the browser tests' playwright-core) reaches its registry as on this
# machine: the host's npm settings and CA bundle, copied once the root's own
# ca-certificates is in place, as resolv.conf is copied above.
if [ -f /etc/npmrc ]; then
    in_chroot 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends ca-certificates' >"$logs/ca-certificates.log" 2>&1
    cp /etc/npmrc "$target/etc/npmrc"
    cp /etc/ssl/certs/ca-certificates.crt "$target/etc/ssl/certs/ca-certificates.crt"
    cafile=$(sed -n 's/^cafile *= *//p' /etc/npmrc | head -n 1)
    if [ -n "$cafile" ] && [ -f "$cafile" ] && [ ! -e "$target$cafile" ]; then
        mkdir -p "$(dirname "$target$cafile")"
        cp "$cafile" "$target$cafile"
    fi
fi

echo "== README command 1: bash scripts/run.sh (the game must start; stopped after its first screens)"
set +e
in_chroot 'cd /root/tovaquill && timeout -s TERM 900 bash scripts/run.sh' \
    >"$logs/run.stdout" 2>"$logs/run.stderr" &
run_pid=$!
for _ in $(seq 1 900); do
    grep -q '^GS_INTRO_SCORES,0' "$logs/run.stdout" 2>/dev/null && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 1
done
if grep -q '^GS_INTRO_GAMENAME,0' "$logs/run.stdout" && grep -q '^GS_INTRO_SCORES,0' "$logs/run.stdout"; then
    run_ok=1
else
    run_ok=0
fi
signal_chroot TERM
wait "$run_pid" 2>/dev/null
set -e
if [ "$run_ok" -ne 1 ]; then
    echo "check_fresh_debian: the run command did not start the game; see $logs/run.stderr" >&2
    tail -30 "$logs/run.stderr" >&2
    exit 1
fi
echo "   the game started and showed its attract screens"

echo "== README command 2: bash scripts/test.sh"
start=$(date +%s)
if ! in_chroot 'cd /root/tovaquill && bash scripts/test.sh' >"$logs/test.log" 2>&1; then
    echo "check_fresh_debian: the test command failed; see $logs/test.log" >&2
    tail -40 "$logs/test.log" >&2
    exit 1
fi
echo "   passed in $(($(date +%s) - start)) s"
echo "check_fresh_debian: both README commands work on a fresh Debian 12"
