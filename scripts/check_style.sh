#!/usr/bin/env bash
# Code health: no include that points up a layer, clang-format over every C++
# source, then clang-tidy with the repo's short list of checks over the
# sources of the main build. Any finding fails the run. clang-tidy reads the compile commands of
# the build directory given (build-test/, which scripts/test.sh configures,
# when none is), and configures it first if it has none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-test}")
cd "$root"
if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi

# From the tree itself, not git: a copy of the sources without git (a tarball,
# a fresh machine) is checked all the same.
mapfile -t sources < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) |
    LC_ALL=C sort)
if [ "${#sources[@]}" -eq 0 ]; then
    echo "check_style: no C++ sources found under $root" >&2
    exit 1
fi

python3 "$root/scripts/check_layers.py"

echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

# The game, its tools and the test support; the unit tests themselves are
# left to the compiler's warnings and the sanitizer run, which keeps this
# step to a few minutes on two cores. Headers are checked through the files
# that include them.
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep -E '^(src|bench|tests/support)/.*\.cpp$')
echo "clang-tidy: ${#units[@]} files"
printf '%s\n' "${units[@]}" |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>&1 |
    grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed|^Use -header-filter|^$' |
    tee /tmp/tovaquill-tidy.$$ || true
if grep -qE '(warning|error):' /tmp/tovaquill-tidy.$$; then
    rm -f /tmp/tovaquill-tidy.$$
    echo "clang-tidy found problems" >&2
    exit 1
fi
rm -f /tmp/tovaquill-tidy.$$
echo "style checks passed"
