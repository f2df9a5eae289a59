#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests and end-to-end runs of the
# real game under its own virtual X displays, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of each
# fuzz target; clang-format and clang-tidy must find nothing. The tests build
# in build-test/ of their own, so that build/ keeps whatever type it was
# given (a Release build for the package, say).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-test"
jobs=$(nproc)

bash "$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs")

bash "$root/scripts/check_style.sh" "$build"

bash "$root/scripts/check_sanitizers.sh"
bash "$root/scripts/fuzz.sh" 20
