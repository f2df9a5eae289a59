#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 60): `bash scripts/fuzz.sh 3600` for a long run. The test command runs it
# for a short time. Inputs the fuzzers find are kept under build-fuzz/corpus
# (seeded from fuzz/corpus); an input that breaks a target is written to
# build-fuzz/crashes/ and named at the end. Fails when any target fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build-fuzz"
targets=(fuzz_team_line fuzz_load_save fuzz_code_name fuzz_tasks_file)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DTOVAQUILL_FUZZ=ON -DTOVAQUILL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The save files the targets write, in memory where there is room for them,
# and gone afterwards even when a target stopped on a fault.
scratch_base=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_base=/dev/shm; fi
TMPDIR=$(mktemp -d "$scratch_base/tovaquill-fuzz.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
mkdir -p "$build/crashes"
failed=()
for target in "${targets[@]}"; do
    mkdir -p "$build/corpus/$target"
    log="$build/$target.log"
    echo "fuzz: $target for ${seconds}s"
    # New inputs go to the first corpus directory, so the repo's seeds stay as they are.
    if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$target-" \
        "$build/corpus/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
        grep '^Done ' "$log" | sed "s/^/fuzz: $target: /" || true
    else
        tail -n 40 "$log"
        failed+=("$target")
    fi
done

echo "fuzz: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]} (inputs in $build/crashes, logs in $build/<target>.log)"
    exit 1
fi
