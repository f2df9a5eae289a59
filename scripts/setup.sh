#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the game needs,
# then the browser tests' playwright-core and axe-core (tests/package-lock.json)
# with npm ci. With --package, only what building the Debian package needs
# (scripts/package.sh): a build machine needs no test tools, browser or server.
# With --play, that, GoogleTest and Python (build/ configures the tests too) and a
# virtual display (scripts/run.sh).
# Safe to run again; needs root (or sudo) on Debian 12.
set -euo pipefail

build_packages=(
    build-essential cmake pkg-config
    file dpkg-dev # CPack's Debian generator computes Depends with both
    liballegro4-dev libdumb1-dev libpq-dev libsystemd-dev libtomlplusplus-dev libcpp-httplib-dev
    libssl-dev # the organiser's page over HTTPS
)
packages=(
    "${build_packages[@]}"
    lintian # the package test holds the .deb to Debian's own checks
    postgresql # the shared team store's tests start their own server
    systemd # systemd-analyze checks the unit
    man-db # systemd-analyze verify looks up the unit's manual page with man
    libgtest-dev
    clang libclang-rt-dev # the latter holds libFuzzer, which clang only recommends
    clang-format clang-tidy
    xvfb xdotool x11-utils # x11-utils: xdpyinfo, which run.sh asks whether a display is there
    python3
    python3-matplotlib # bench/soak.py's plot
    chromium nodejs # its tests: Debian's browser, driven by playwright-core from npm
    locales # the store's tests also run against a server that speaks German
    libnss3-tools # certutil: the HTTPS browser test trusts its own CA in a throwaway NSS store
    iproute2 # the page's address test gives network namespaces addresses of its own
    openssl # scripts/event_ca.sh, the event's certificates, which the recipes' tests make
    prometheus # the page's metrics test: promtool checks them, a real server scrapes them
    vde2 # wirefilter: bench/venues_bench.py delays the venues' links (the kernel has no netem)
)

only_package=0
case "${1:-}" in
--package)
    only_package=1
    packages=("${build_packages[@]}")
    ;;
--play)
    only_package=1
    packages=("${build_packages[@]}" libgtest-dev python3 xvfb x11-utils)
    ;;
esac

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

# A nodejs that brings its own npm (NodeSource's does) keeps it: Debian's npm
# package would fight it over the same files.
if [ "$only_package" -eq 0 ] && ! command -v npm >/dev/null; then
    missing+=(npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ "$only_package" -eq 1 ]; then
    exit 0
fi

# A database server speaks the language it was set up in; the store's tests
# run one that speaks German, whose messages need the locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    "${sudo_cmd[@]}" localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
fi

# The browser tests' packages, as tests/package-lock.json pins them:
# playwright-core (the newest that runs on Debian 12's Node 18; it drives
# Debian's chromium and downloads no browser) and axe-core (the accessibility
# checks). npm ci installs them afresh and then leaves a stamp of the
# lockfile's hash in node_modules; skipped when the stamp is this lockfile's
# and every package it pins is there at its version, so a second run needs
# no network, and a changed lockfile or a missing package installs again.
tests="$(cd "$(dirname "$0")/../tests" && pwd)"
stamp="$tests/node_modules/.tovaquill-lockfile.sha256"
lockfile_hash=$(sha256sum "$tests/package-lock.json" | cut -d' ' -f1)
installed=$(node -e "
    const lock = require('$tests/package-lock.json');
    const all = Object.entries(lock.packages).filter(([where]) => where !== '');
    const there = all.every(([where, pinned]) => {
        try { return require('$tests/' + where + '/package.json').version === pinned.version; }
        catch (e) { return false; }
    });
    console.log(there ? 'yes' : 'no');")
if [ "$(cat "$stamp" 2>/dev/null)" != "$lockfile_hash" ] || [ "$installed" != yes ]; then
    (cd "$tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
    echo "$lockfile_hash" > "$stamp"
fi
