#!/usr/bin/env bash
# Runs the README's two commands on a pristine Debian 12 (debootstrap minbase)
# in a chroot, as a new user's machine would: the only proof that setup.sh
# installs everything, since the development machines already have most of it.
# Then, in the same chroot and in the README's order, its operator recipes as
# written (scripts/readme_recipes.py): the package built and installed on a
# kiosk, the kiosk's game started, the operator word, a database server set
# up there with the event's certificates and TLS only, a kiosk's teams moved
# into it, the kiosk on it over verified TLS, and the organiser's page, each
# followed by a check of what it did.
#
#   bash scripts/check_fresh_debian.sh [--recipes-only] [COMMIT]
#
# As root; COMMIT defaults to HEAD. --recipes-only skips the two commands
# (about ten minutes instead of most of an hour). Takes a clean clone of
# COMMIT, so only committed work is checked. Keeps the chroot's logs in
# $KEEP_LOGS (default /tmp/fresh-debian-logs). MIRROR picks the Debian mirror
# (default http://deb.debian.org/debian).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
recipes_only=0
if [ "${1:-}" = --recipes-only ]; then
    recipes_only=1
    shift
fi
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

commands() {
    echo "== README command 1: bash scripts/run.sh" \
        "(the game must start; stopped after its first screens)"
    set +e
    in_chroot 'cd /root/tovaquill && timeout -s TERM 900 bash scripts/run.sh' \
        >"$logs/run.stdout" 2>"$logs/run.stderr" &
    run_pid=$!
    for _ in $(seq 1 900); do
        grep -q '^GS_INTRO_SCORES,0' "$logs/run.stdout" 2>/dev/null && break
        kill -0 "$run_pid" 2>/dev/null || break
        sleep 1
    done
    if grep -q '^GS_INTRO_GAMENAME,0' "$logs/run.stdout" &&
        grep -q '^GS_INTRO_SCORES,0' "$logs/run.stdout"; then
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
}

# One line per step: ok, or failed with the end of its output; the first
# failure ends the check, as every later recipe builds on the earlier ones.
step() {
    local name=$1 limit=$2 began
    began=$(date +%s)
    if in_chroot "timeout -k 10 $limit bash /tmp/recipe-steps.sh $name" \
        >"$logs/recipe-$name.log" 2>&1; then
        echo "   $name: ok ($(($(date +%s) - began)) s)"
    else
        echo "   $name: failed ($(($(date +%s) - began)) s); the end of $logs/recipe-$name.log:"
        tail -20 "$logs/recipe-$name.log" | sed 's/^/     /'
        exit 1
    fi
}

recipes() {
    echo "== the README's recipes"
    # The runner's own interpreter; the build and the package use none.
    in_chroot 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends python3' >"$logs/recipe-python3.log" 2>&1 ||
        { tail -20 "$logs/recipe-python3.log"; exit 1; }
    # The shims must be readable by the kiosk user, which /root is not.
    mkdir -p "$target/tmp/recipe-shims" "$target/tmp/recipe-shim"
    cp "$target/root/tovaquill/scripts/recipe_shims/"* "$target/tmp/recipe-shims/"
    chmod 755 "$target/tmp/recipe-shims" "$target/tmp/recipe-shims/"*
    chmod 1777 "$target/tmp/recipe-shim"
    cat >"$target/tmp/recipe-steps.sh" <<'STEPS'
# Each step of the recipes' check: `bash /tmp/recipe-steps.sh NAME`, as root
# in the chroot. A recipe runs as the README says; a check follows it.
set -euo pipefail
R="python3 /root/tovaquill/scripts/readme_recipes.py"
state=/tmp/recipe-shim
shim() { # the runner's options for the systemctl shim
    echo "--shims /tmp/recipe-shims --env RECIPE_SHIM_STATE=$state"
    echo "--env RECIPE_SHIM_DISPLAY=$(cat $state/display 2>/dev/null)"
}
recipe() { # recipe NAME [OPTION...]
    local name=$1
    shift
    echo "+ recipe $name $*"
    $R run "$name" $(shim) "$@"
}
as() { # as USER COMMAND...: in the environment the recipes have
    local user=$1
    shift
    $R exec --user "$user" $(shim) -- "$@"
}
# The kiosk's game as the shim runs it shows LINE (exactly) in its trace.
shows() {
    for _ in $(seq 1 300); do
        grep -qx "$1" $state/kiosk.stdout 2>/dev/null && return 0
        [ -e $state/kiosk.status ] && break
        sleep 0.1
    done
    echo "the kiosk's game did not show $1; it printed:"
    cat $state/kiosk.stdout $state/kiosk.stderr 2>/dev/null
    return 1
}
running() { [ -e $state/kiosk.pid ] && [ ! -e $state/kiosk.status ]; }
environ_has() { tr '\0' '\n' <"/proc/$(cat $state/kiosk.pid)/environ" | grep -qx "$1"; }
NAMES="angle ant apple arch2"
SAVE='0,0,0,3,\n0,1,0,-1,\n0,2,0,1,\n0,3,2,5,\n'

case $1 in
package)
    cd /root/tovaquill
    recipe package --cwd /root/tovaquill
    ls build-package/tovaquill_*.deb
    ;;
kiosk)
    rm -rf /root/kiosk && mkdir /root/kiosk
    cp /root/tovaquill/build-package/tovaquill_*.deb /root/kiosk/
    recipe kiosk --cwd /root/kiosk
    test -L /etc/systemd/user/graphical-session.target.wants/tovaquill.service
    # The tools of the checks that follow, after the recipe, which must not
    # rely on them.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb
    systemd-analyze verify --man=no getty@tty1.service
    mkdir -p /tmp/kiosk-runtime && chown kiosk: /tmp/kiosk-runtime
    as kiosk env XDG_RUNTIME_DIR=/tmp/kiosk-runtime systemd-analyze --user verify --man=no \
        /home/kiosk/.config/systemd/user/tovaquill-session.target \
        /usr/lib/systemd/user/tovaquill.service
    ;;
kiosk-game)
    $R xvfb $state >$state/display
    # As the X session's graphical-session.target would start it.
    as kiosk systemctl --user start tovaquill
    shows GS_INTRO_GAMENAME,0
    shows GS_INTRO_SCORES,0
    test "$(readlink /proc/"$(cat $state/kiosk.pid)"/exe)" = /usr/games/tovaquill
    test -d /home/kiosk/.local/share/tovaquill/wav
    ;;
operator-word)
    before=$(cat $state/kiosk.pid)
    recipe operator-word
    test "$(cat $state/kiosk.pid)" != "$before"
    shows GS_INTRO_GAMENAME,0
    environ_has TOVAQUILL_OPERATOR_WORD=closingtime
    ;;
teams)
    # A kiosk that has played: its save file, written while the game is
    # stopped, then the game started on it.
    as kiosk systemctl --user stop tovaquill
    as kiosk sh -c "printf '$SAVE' > ~/.local/share/tovaquill/savedat.bin"
    as kiosk systemctl --user start tovaquill
    for name in $NAMES; do shows "loading line $name"; done
    ;;
db-install)
    grep -q ' dbhost$' /etc/hosts || echo '127.0.0.1 dbhost' >>/etc/hosts
    recipe db-install
    command -v openssl
    pg_lsclusters -h | grep -q '^15 *main '
    ;;
db-ca)
    # As the README has the organiser copy it to root's home.
    cp /root/tovaquill/scripts/event_ca.sh /root/
    recipe db-ca
    openssl verify -CAfile /etc/tovaquill-ca/ca.crt /etc/tovaquill-ca/server.crt \
        /etc/tovaquill-ca/page.crt
    openssl x509 -in /etc/tovaquill-ca/server.crt -noout -ext subjectAltName | grep -q DNS:dbhost
    test "$(stat -c '%U %a' /etc/tovaquill-ca/server.key)" = "postgres 600"
    test "$(stat -c '%U %a' /etc/tovaquill-ca/ca.key)" = "root 600"
    # The organiser hands ca.crt to the kiosk user, into its home.
    install -o kiosk -g kiosk -m 644 /etc/tovaquill-ca/ca.crt /home/kiosk/ca.crt
    ;;
db-server)
    recipe db-server
    pg_lsclusters
    pg_lsclusters -h | grep -q '^15 *main .* online'
    test "$(runuser -u postgres -- psql -X -A -t -c 'SHOW ssl')" = on
    ;;
db-roles)
    recipe db-roles
    # The kiosks' network comes in over TLS only. Here every client is on
    # loopback, which Debian's own lines let in either way, so the refusal
    # of a plain connection is the CLI test's; this checks the lines and a
    # verified connection to the certificate's name.
    grep -qx 'hostssl tovaquill kiosk,organiser 192.168.1.0/24 scram-sha-256' \
        /etc/postgresql/15/main/pg_hba.conf
    ! grep -q '^host  *tovaquill' /etc/postgresql/15/main/pg_hba.conf
    uri='postgresql://kiosk@dbhost/tovaquill?sslmode=verify-full&sslrootcert=/etc/tovaquill-ca/ca.crt'
    test "$(PGPASSWORD=KIOSK-PASSWORD psql -X -A -t -d "$uri" \
        -c 'SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()')" = t
    ;;
db-move)
    running
    recipe db-move
    ! running
    exported=$(as kiosk tovaquill-teams --teams 'postgresql://kiosk@dbhost/tovaquill?sslmode=verify-full&sslrootcert=/home/kiosk/.local/share/tovaquill/ca.crt' --export)
    test "$exported" = "$(printf "$SAVE")"
    ;;
db-kiosk)
    recipe db-kiosk
    for name in $NAMES; do shows "loading line $name"; done
    shows GS_INTRO_GAMENAME,0
    environ_has "TOVAQUILL_TEAMS=postgresql://kiosk@dbhost/tovaquill?sslmode=verify-full&sslrootcert=/home/kiosk/.local/share/tovaquill/ca.crt"
    listed=$(as kiosk tovaquill-teams --teams 'postgresql://kiosk@dbhost/tovaquill?sslmode=verify-full&sslrootcert=/home/kiosk/.local/share/tovaquill/ca.crt')
    echo "$listed"
    for name in $NAMES; do echo "$listed" | grep -q "^ *[0-9]* *$name "; done
    ;;
organiser)
    id organiser >/dev/null 2>&1 || useradd --create-home --shell /bin/bash organiser
    # The event's authority, as the README has it put on the organiser's laptop.
    install -o organiser -g organiser -m 644 /etc/tovaquill-ca/ca.crt /home/organiser/ca.crt
    as organiser install -D -m 644 /home/organiser/ca.crt \
        /home/organiser/.local/share/tovaquill/ca.crt
    recipe organiser --user organiser --probe /teams.json --timeout 60 |
        tee /tmp/organiser.out
    for name in $NAMES; do grep -q "\"$name\"" /tmp/organiser.out; done
    # The organiser's role reads and never writes, even in a transaction
    # that asks to, and its password is checked.
    sql() { # sql STATEMENT [RUNNER-OPTION...]
        $R exec --user organiser $(shim) "${@:2}" -- psql -X -A -t -v ON_ERROR_STOP=1 \
            -d 'postgresql://organiser@dbhost/tovaquill?sslmode=verify-full&sslrootcert=/home/organiser/.local/share/tovaquill/ca.crt' \
            -c "$1"
    }
    test "$(sql 'SELECT count(*) FROM teams')" = 4
    insert='INSERT INTO teams (reserved, word_index, suffix, task_index) VALUES (0, 9, 0, 1)'
    for statement in "$insert" "BEGIN READ WRITE; $insert; COMMIT"; do
        if out=$(sql "$statement"); then
            echo "the organiser's role could write a team: $statement"
            exit 1
        fi
        echo "$out"
        echo "$out" | grep -q 'permission denied\|read-only transaction'
    done
    if out=$(sql 'SELECT 1' --env PGPASSWORD=wrong); then
        echo "the organiser's role logged in with a wrong password"
        exit 1
    fi
    echo "$out"
    echo "$out" | grep -q 'password authentication failed'
    as kiosk systemctl --user stop tovaquill
    ;;
*)
    echo "no step $1"
    exit 2
    ;;
esac
STEPS
    local began
    began=$(date +%s)
    step package 2400
    step kiosk 1200
    step kiosk-game 120
    step operator-word 120
    step teams 120
    step db-install 600
    step db-ca 60
    step db-server 120
    step db-roles 60
    step db-move 120
    step db-kiosk 120
    step organiser 120
    echo "check_fresh_debian: the README's recipes work on a fresh Debian 12" \
        "($(($(date +%s) - began)) s)"
}

if [ "$recipes_only" -eq 0 ]; then
    commands
fi
recipes
