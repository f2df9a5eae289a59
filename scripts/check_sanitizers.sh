#!/usr/bin/env bash
# Builds the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan and runs them; any report, a leak included, fails the run. Then
# the tests of the database store, whose three threads share its desk, with
# ThreadSanitizer in build-tsan: any data race fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"

# Also in force while the build lists the tests, which runs the test binary.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTOVAQUILL_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target unit_tests
(cd "$build" && ctest -L unit --output-on-failure -j "$(nproc)")

# The store's tests, the merge model among them: where threads meet.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
tsan="$root/build-tsan"
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVAQUILL_TSAN=ON \
    -DTOVAQUILL_BENCHMARKS=OFF >/dev/null
cmake --build "$tsan" -j "$(nproc)" --target unit_tests
(cd "$tsan/tests" && ./unit_tests \
    --gtest_filter='PostgresStoreTest.*:OfflineStoreTest.*:MergeModel.*:Stores/*:StoreVisit.*')
