#!/usr/bin/env bash
# Runs the resident program on a private Xvfb with a tray host and samples its
# CPU time and resident memory while it refreshes the wallpaper on a short
# interval: idle cost between refreshes, and whether memory stays flat over
# many compositions.
#
#   bench/resident-soak.sh [--interval MS] [--minutes N] [--size WxH]
#                          [--sample SECONDS] [--build-dir DIR]
#
# Defaults: --interval 10000 --minutes 10 --size 640x400 --sample 5 (the idle
# measurement); a soak is for example --interval 1000 --minutes 30 --size 320x200.
# Uses the built lumora and its image set (build/bin/images), its own empty
# settings, data and runtime folders, and no network (the update and cloud
# addresses point at a closed local port). Prints one line per sample
# (seconds, compositions started, the resident's RSS in MiB, CPU seconds of
# the resident and its finished composing processes) and a summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMORA_BUILD_DIR:-$root/build}
interval=10000 minutes=10 size=640x400 sample=5
while [ $# -gt 0 ]; do
  case "$1" in
    --interval) interval=$2; shift ;;
    --minutes) minutes=$2; shift ;;
    --size) size=$2; shift ;;
    --sample) sample=$2; shift ;;
    --build-dir) build=$2; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "resident-soak.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
lumora="$build/bin/lumora"
[ -x "$lumora" ] || { echo "resident-soak.sh: build lumora first (scripts/build.sh)" >&2; exit 1; }
[ -d "$build/bin/images" ] || { echo "resident-soak.sh: no image set; run scripts/build-images.sh" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-soak-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/config/lumora" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
printf '[SOFTWARE]\n\n[SOFTWARE\\Lumora]\n"UpdateFreq"=dword:%08x\n"UpdateFreqBattery"=dword:%08x\n"CloudParametersUrl"="http://127.0.0.1:1/none"\n\n[SOFTWARE\\Lumora\\Update]\n"FeedURL"="http://127.0.0.1:1/none"\n' \
  "$interval" "$interval" >"$work/config/lumora/registry.txt"

# A display number of the server's own choosing, so parallel runs never collide.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 display <&3 || { echo "resident-soak.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)
sleep 1

"$lumora" >"$work/lumora.log" 2>&1 &
pid=$!
pids+=($pid)
ticks=$(getconf CLK_TCK)
end=$(( $(date +%s) + minutes * 60 ))
start=$(date +%s)
echo "seconds compositions rss_mib cpu_s"
first_rss="" last_rss="" max_rss=0
while [ "$(date +%s)" -lt "$end" ]; do
  sleep "$sample"
  kill -0 "$pid" 2>/dev/null || { echo "lumora ended early:"; cat "$work/lumora.log"; exit 1; }
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  # Its own time and that of the composing processes it has waited for.
  cpu=$(awk -v t="$ticks" '{printf "%.1f", ($14 + $15 + $16 + $17) / t}' "/proc/$pid/stat")
  count=$(grep -c '^#0 ' "$work/lumora.log" || true)
  mib=$(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}')
  echo "$(( $(date +%s) - start )) $count $mib $cpu"
  if [ "$count" -ge 1 ] && [ -z "$first_rss" ]; then first_rss=$mib; fi
  last_rss=$mib
  max_rss=$(awk -v a="$max_rss" -v b="$mib" 'BEGIN {print (b > a) ? b : a}')
done
total=$(( $(date +%s) - start ))
echo "summary: ${total}s, interval ${interval} ms, screen $size, compositions started $count," \
     "RSS first ${first_rss:-?} MiB last $last_rss MiB max $max_rss MiB," \
     "CPU ${cpu}s ($(awk -v c="$cpu" -v t="$total" 'BEGIN {printf "%.1f", 100 * c / t}')% of one core)"
