#!/usr/bin/env bash
# Memory and undefined-behaviour check: builds a Debug tree with
# AddressSanitizer + UndefinedBehaviorSanitizer into build-asan/ (or
# $LUMORA_ASAN_BUILD_DIR), runs the whole test suite there with leak checking
# on and stopping at the first UB report, then renders the globe, Moon and
# flat views at a small size from the real image set (build/bin/images, or
# $LUMORA_IMAGES) when it is there. Any report fails the run. Not part of
# scripts/test.sh: the instrumented build is slow.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build-output.sh"
build=${LUMORA_ASAN_BUILD_DIR:-$root/build-asan}
images=${LUMORA_IMAGES:-$root/build/bin/images}
flags="-fsanitize=address,undefined -fno-omit-frame-pointer"

"$root/scripts/install-deps.sh" --tests
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
# Test discovery runs the test programs while building; leaks are judged in
# the real run below, not there.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$build" -j "$(nproc)" -- --no-print-directory 2>&1 | hide_progress

# Leaks that belong to system libraries (Mesa, libEGL, fontconfig, libX11...)
# may be listed in this file, one "leak:<library>" a line; never our own code.
suppressions=$root/tests/support/lsan.supp
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ -f "$suppressions" ]; then
    export LSAN_OPTIONS=suppressions=$suppressions
fi

(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900)

if [ ! -d "$images" ]; then
    echo "sanitize: no image set at $images (scripts/build-images.sh builds it); renders skipped"
    exit 0
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for view in globe moon flat; do
    # Own empty settings and data folders: the user's are never read.
    if ! XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data DISPLAY= \
        "$build/bin/lumora-render" --view "$view" --size 480x270 --date 2024-06-21T18:00:00Z \
        --images "$images" --clouds-file "$images/clouds_sample.jpg" --verbose \
        -o "$scratch/$view.png" >"$scratch/$view.log" 2>&1 ||
        grep -q -E 'Sanitizer|runtime error' "$scratch/$view.log"; then
        echo "sanitize: lumora-render --view $view failed:"
        cat "$scratch/$view.log"
        exit 1
    fi
    echo "sanitize: lumora-render --view $view clean"
done
