#!/usr/bin/env bash
# Runs the tests (or any command) in build/ with the wall clock at another
# moment, to show that no test depends on the hour or the date:
#
#   scripts/test-at.sh "2026-12-18 00:30:00"                    the whole suite
#   scripts/test-at.sh "2026-12-31 23:59:30" ctest -R Resident  a command
#   TZ=Pacific/Kiritimati scripts/test-at.sh "2026-12-18 12:00:00"
#
# The moment is UTC. Every process the command starts sees the clock moved by
# one offset (libfaketime, package faketime), as on a machine whose clock
# reads so, and goes on from there; the monotonic clock stays real, so waits
# and time-outs are as always.
#
# Two hosts of the tests cannot run under libfaketime while the monotonic
# clock stays real: an absolute monotonic sleep fails there with EINVAL, which
# sway does not survive and which the test web server (python3) turns into
# failed requests. They run on the real clock, as hosts whose clock is not
# ours.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMORA_BUILD_DIR:-$root/build}
if [ $# -lt 1 ]; then
  echo "usage: scripts/test-at.sh 'YYYY-MM-DD HH:MM:SS' [command...]" >&2
  exit 2
fi
if ! target=$(date -u -d "$1 UTC" +%s 2>/dev/null); then
  echo "test-at: '$1' is not a moment (YYYY-MM-DD HH:MM:SS, UTC)" >&2
  exit 2
fi
shift
[ $# -gt 0 ] || set -- ctest -j2 --timeout 600

find_library() { find /usr/lib -path '*/faketime/libfaketime.so.1' -print -quit 2>/dev/null; }
library=$(find_library)
if [ -z "$library" ]; then
  "$root/scripts/install-deps.sh" --tests
  library=$(find_library)
fi

realclock=$(mktemp -d /tmp/lumora-realclock-XXXXXX)
trap 'rm -rf "$realclock"' EXIT
# sway runs as nobody when the tests run as root: the wrappers must be theirs too.
chmod 755 "$realclock"
for program in sway python3; do
  cat >"$realclock/$program" <<EOF
#!/bin/sh
# On the real clock: libfaketime stays out of this process and its children.
unset LD_PRELOAD FAKETIME DONT_FAKE_MONOTONIC
PATH=\${PATH#$realclock:}
exec $program "\$@"
EOF
  chmod 755 "$realclock/$program"
done

offset=$((target - $(date -u +%s)))
echo "test-at: the wall clock at $(date -u -d "@$target" '+%Y-%m-%d %H:%M:%S') UTC (${offset} s), TZ=${TZ:-unset}" >&2
cd "$build"
status=0
PATH="$realclock:$PATH" FAKETIME=$(printf '%+d' "$offset") DONT_FAKE_MONOTONIC=1 \
  LD_PRELOAD="$library${LD_PRELOAD:+:$LD_PRELOAD}" "$@" || status=$?
exit "$status"
