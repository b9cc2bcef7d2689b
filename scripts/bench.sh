#!/usr/bin/env bash
# Benchmarks Lumora side by side with xplanet and prints its tables:
# wallpapers (globe and flat map, 1920x1080 and 3840x2160; ours on a first run,
# steady and after new clouds; ratios ours/xplanet for wall time, CPU time and
# peak memory), where the time goes, warm renders at the preview size and
# 1920x1080, texture loads. See the README's Benchmarks section.
#
#   scripts/bench.sh [--runs N] [--sizes WxH,...] [--views globe,flat]
#                    [--images DIR] [--clouds-file FILE] [--keep DIR]
#                    [--skip-cold] [--skip-warm]
#   scripts/bench.sh --smoke [--build-dir DIR]
#
# --smoke checks the harness in seconds: one run, a tiny size, a stand-in image
# set; it uses an existing build and installs nothing (xplanet is compared only
# when it is installed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build-output.sh"
build=${LUMORA_BUILD_DIR:-$root/build}
bench_build=${LUMORA_BENCH_BUILD_DIR:-$build/bench}
images=""
clouds=""
smoke=0
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --build-dir) bench_build=$2; shift ;;
    --images) images=$2; shift ;;
    --clouds-file) clouds=$2; shift ;;
    --runs|--sizes|--views|--keep) pass+=("$1" "$2"); shift ;;
    --skip-cold|--skip-warm) pass+=("$1") ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

if [ "$smoke" -eq 1 ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-bench-smoke-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  "$bench_build/bin/lumora-bench-wallpaper" --write-sample-images "$work"
  exec python3 "$root/bench/bench.py" --build-dir "$bench_build" --images "$work" \
    --clouds-file "$work/clouds_sample.jpg" --runs 1 --sizes 64x40 --smoke "${pass[@]}"
fi

"$root/scripts/install-deps.sh" --bench
# Its own build folder, so the main build and its test list stay as they are.
cmake -S "$root" -B "$bench_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_BUILD_BENCH=ON \
  -DLUMORA_BUILD_TESTS=OFF >/dev/null
targets=(lumora-bench-wallpaper lumora-bench-render)
[ -f "$root/render/main.cpp" ] && targets+=(lumora-render)
cmake --build "$bench_build" -j "$(nproc)" --target "${targets[@]}" -- --no-print-directory 2>&1 | hide_progress

if [ -z "$images" ]; then
  LUMORA_BUILD_DIR="$build" "$root/scripts/build-images.sh"
  images=$build/bin/images
fi
[ -n "$clouds" ] || clouds=$images/clouds_sample.jpg
exec python3 "$root/bench/bench.py" --build-dir "$bench_build" --images "$images" --clouds-file "$clouds" \
  "${pass[@]}"
