#!/usr/bin/env bash
# Builds the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan and runs them; any report, a leak included, fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"

# Also in force while the build lists the tests, which runs the test binary.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTOVAQUILL_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target unit_tests
(cd "$build" && ctest -L unit --output-on-failure -j "$(nproc)")
