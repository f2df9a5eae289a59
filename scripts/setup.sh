#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the game needs.
# Safe to run again; needs root (or sudo) on Debian 12.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    file dpkg-dev # CPack's Debian generator computes Depends with both
    lintian # the package test holds the .deb to Debian's own checks
    liballegro4-dev libdumb1-dev
    postgresql libpq-dev # the shared team store; its tests start their own server
    libsystemd-dev systemd # the service's notify protocol; systemd-analyze checks the unit
    man-db # systemd-analyze verify looks up the unit's manual page with man
    libtomlplusplus-dev # the organiser's tasks file
    libgtest-dev
    clang libclang-rt-dev # the latter holds libFuzzer, which clang only recommends
    clang-format clang-tidy
    xvfb xdotool x11-utils # x11-utils: xdpyinfo, which run.sh asks whether a display is there
    python3
)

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

if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
