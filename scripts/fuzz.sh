#!/usr/bin/env bash
# Fuzzes every parser of outside input, or stresses the settings store.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   each target SECONDS long (default 600)
#   scripts/fuzz.sh --stress                the settings store under contention, full size
#
# Builds the libFuzzer targets of tests/fuzz/ with clang into build-fuzz/
# (or $LUMORA_FUZZ_DIR) and prints one line per target. The corpus each run
# grows is kept in build-fuzz/corpus/<target>/ for the next run. A crash
# fails the script and is reported so that it can be replayed from the
# output alone: the target's name, the sanitizer's report, where the input
# was kept and, for an input of at most 4 KB, the input itself as base64.
# Crashing inputs and their logs are kept outside the build tree, in
# $LUMORA_FUZZ_CRASHES (default ~/.local/state/lumora-fuzz)/<target>/, so
# they survive a clean build or a deleted checkout. Turn one into a
# regression test with its fix. LUMORA_WERROR=ON makes every compiler
# warning an error.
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
CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$out" ${LUMORA_WERROR:+"-DLUMORA_WERROR=$LUMORA_WERROR"} >/dev/null
cmake --build "$out" -j "$(nproc)" -- --no-print-directory 2>&1 | hide_progress

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < "$out/targets.txt"
fi

kept=${LUMORA_FUZZ_CRASHES:-${XDG_STATE_HOME:-$HOME/.local/state}/lumora-fuzz}
largest_printed=4096  # bytes: a larger input is only named, not printed

# Prints what a failed run's log says about it: from the first line of the
# report (a broken invariant, a sanitizer's or libFuzzer's error) after the
# last progress line up to its summary, at most 60 lines, without the stack
# frames of libFuzzer's own machinery and its notes.
report() {
  awk '/^#[0-9]+\t/ { last = NR } { line[NR] = $0 }
       END {
         for (i = last + 1; i <= NR; i++)
           if (line[i] ~ /invariant broken|runtime error|ERROR: /) { first = i; break }
         if (!first) first = last + 1
         for (i = first; i <= NR && shown < 60; i++) {
           if (line[i] ~ /^$| in fuzzer::| in __sanitizer_print_stack_trace| in main | in _start |__libc_start|^NOTE: libFuzzer|^ +Combine libFuzzer/)
             continue
           print line[i]
           shown++
           if (line[i] ~ /^SUMMARY: /) break
         }
       }' "$1" | sed -e 's/ (BuildId: [0-9a-f]*)//' -e 's/^/    /'
}

failed=0
for target in "${targets[@]}"; do
  corpus="$out/corpus/$target"
  crashes="$kept/$target"
  log="$out/logs/$target.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$crashes/")
  dict="$root/tests/fuzz/$target.dict"
  [ -f "$dict" ] && options+=(-dict="$dict")
  set +e
  "$out/$target" "${options[@]}" "$corpus" "$root/tests/fuzz/seeds/$target" >"$log" 2>&1
  code=$?
  set -e
  # A run that crashed on a seed has no progress lines: nothing found is "?".
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -n 1 | cut -d' ' -f2)
  features=$( (grep -o 'ft: [0-9]*' "$log" || true) | tail -n 1 | cut -d' ' -f2)
  size=$(find "$corpus" -type f | wc -l)
  printf '%-16s %4ss  %10s executions  coverage %5s edges %6s features  corpus %5s  %s\n' \
    "$target" "$seconds" "${runs:-?}" "${cov:-?}" "${features:-?}" "$size" \
    "$([ "$code" -eq 0 ] && echo "ok" || echo "FAILED")"
  [ "$code" -eq 0 ] && continue

  failed=1
  echo "  $target failed (exit status $code):"
  report "$log"
  input=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
  if [ -z "$input" ] || [ ! -f "$input" ]; then
    cp "$log" "$crashes/no-input-$(date +%Y%m%d-%H%M%S).log"
    echo "  no input was written (the run ended outside any input); log: $crashes/"
    continue
  fi
  cp "$log" "$input.log"
  bytes=$(stat -c %s "$input")
  echo "  $target input: $input ($bytes bytes), its log beside it"
  if [ "$bytes" -le "$largest_printed" ]; then
    echo "  to replay it in a checkout where fuzz.sh has built the targets:"
    echo "  base64 -d > input <<'EOF' && ${out#"$root"/}/$target input"
    base64 -w 76 "$input"
    echo "EOF"
  fi
done
[ "$failed" -eq 0 ] || echo "fuzz.sh: crashing inputs and their logs are kept in $kept/<target>/"
exit $failed
