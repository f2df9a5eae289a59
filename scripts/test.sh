#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests and end-to-end runs of the
# real game under its own virtual X displays, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer and the store's under
# ThreadSanitizer, then a short run of each
# fuzz target; clang-format and clang-tidy must find nothing. The tests build
# in build-test/ of their own, so that build/ keeps whatever type it was
# given (a Release build for the package, say).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-test"
jobs=$(nproc)

# Each stage says how long it took, so a slow one shows in the log.
stage() {
    local name=$1 began=$SECONDS
    shift
    "$@"
    echo "test.sh: $name took $((SECONDS - began)) s" >&2
}

stage setup bash "$root/scripts/setup.sh"
stage configure cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
stage build cmake --build "$build" -j "$jobs"
stage ctest ctest --test-dir "$build" --output-on-failure -j "$jobs"
stage style bash "$root/scripts/check_style.sh" "$build"
stage sanitizers bash "$root/scripts/check_sanitizers.sh"
stage fuzz bash "$root/scripts/fuzz.sh" 20
echo "test.sh: every test passed in $SECONDS s"
