#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests and end-to-end runs of the
# real game under its own virtual X displays, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of each
# fuzz target; clang-format and clang-tidy must find nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$root/scripts/setup.sh"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

bash "$root/scripts/check_style.sh"

bash "$root/scripts/check_sanitizers.sh"
bash "$root/scripts/fuzz.sh" 20
