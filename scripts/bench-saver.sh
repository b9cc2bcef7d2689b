#!/usr/bin/env bash
# Frame rates of the screen saver on a private Xvfb (see the README's
# Benchmarks section).
#
#   scripts/bench-saver.sh [--images DIR] [--seconds N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMORA_BUILD_DIR:-$root/build}
bench_build=${LUMORA_BENCH_BUILD_DIR:-$build/bench}
images=""
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --images) images=$2; shift ;;
    --seconds) pass+=("$1" "$2"); shift ;;
    -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench-saver.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

"$root/scripts/install-deps.sh" --tests
cmake -S "$root" -B "$bench_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_BUILD_BENCH=ON \
  -DLUMORA_BUILD_TESTS=OFF >/dev/null
# The progress lines are hidden; a failed build still stops the script.
if ! cmake --build "$bench_build" -j "$(nproc)" --target lumsav lumora-bench-saver-setup lumora-bench-saver-tearing \
  -- --no-print-directory 2>&1 | { grep -v -E '^\[ *[0-9]+%\]' || true; }; then
  echo "bench-saver.sh: the build failed" >&2
  exit 1
fi

if [ -z "$images" ]; then
  LUMORA_BUILD_DIR="$build" "$root/scripts/build-images.sh"
  images=$build/bin/images
fi
exec python3 "$root/bench/saver_bench.py" --lumsav "$bench_build/bin/lumsav" \
  --setup "$bench_build/bin/lumora-bench-saver-setup" \
  --tearing "$bench_build/bin/lumora-bench-saver-tearing" --images "$images" "${pass[@]}"
