#!/usr/bin/env bash
# Fuzzes every parser of outside input, or stresses the settings store.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   each target SECONDS long (default 600)
#   scripts/fuzz.sh --stress                the settings store under contention, full size
#
# Builds the libFuzzer targets of tests/fuzz/ with clang into build-fuzz/
# (or $LUMORA_FUZZ_DIR) and prints one line per target. The corpus each run
# grows is kept in build-fuzz/corpus/<target>/ for the next run; a crashing
# input is saved as build-fuzz/crashes/<target>/crash-* and makes the script
# fail. Turn it into a regression test with its fix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build-output.sh"
out=${LUMORA_FUZZ_DIR:-$root/build-fuzz}

if [ "${1:-}" = "--stress" ]; then
  "$root/scripts/build.sh" >/dev/null
  stress=${LUMORA_BUILD_DIR:-$root/build}/bin/lumora-registry-stress
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  status=0
  for writers in 2 4; do
    "$stress" --folder "$work/w$writers" --writers "$writers" --writes 1000 --readers 2 || status=1
  done
  "$stress" --folder "$work/kill" --writers 1 --writes 1000000 --readers 1 --kills 100 || status=1
  exit $status
fi

seconds=${1:-600}
shift || true
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...] | --stress" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh" --fuzz
CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$out" >/dev/null
cmake --build "$out" -j "$(nproc)" -- --no-print-directory 2>&1 | hide_progress

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < "$out/targets.txt"
fi

failed=0
for target in "${targets[@]}"; do
  corpus="$out/corpus/$target"
  crashes="$out/crashes/$target"
  log="$out/logs/$target.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$crashes/")
  dict="$root/tests/fuzz/$target.dict"
  [ -f "$dict" ] && options+=(-dict="$dict")
  before=$(find "$crashes" -type f | wc -l)
  set +e
  "$out/$target" "${options[@]}" "$corpus" "$root/tests/fuzz/seeds/$target" >"$log" 2>&1
  code=$?
  set -e
  found=$(( $(find "$crashes" -type f | wc -l) - before ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  features=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  size=$(find "$corpus" -type f | wc -l)
  if [ "$code" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi
  printf '%-14s %4ss  %10s executions  coverage %5s edges %6s features  corpus %5s  crashes %s\n' \
    "$target" "$seconds" "${runs:-?}" "${cov:-?}" "${features:-?}" "$size" "$found"
  if [ "$found" -ne 0 ]; then
    failed=1
    grep -m 3 -E 'ERROR|runtime error|invariant broken' "$log" | sed 's/^/    /' || true
    echo "    log: $log; inputs: $crashes/"
  fi
done
exit $failed
