#!/usr/bin/env bash
# The README's run command on a bare Debian 12, timed as a newcomer meets it:
# a throwaway system of the smallest kind that has apt (mmdebstrap, from
# this machine's Debian sources; needs root and the network), a copy of the
# committed tree in /root/lumora, then scripts/run.sh without a display, from
# nothing to the first Earth: every package install, the build, the image
# sources' downloads, the image set and the first render. Prints each step of
# run.sh with its seconds and keeps the picture in build-fresh/current.bmp.
#
#   bench/fresh-run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${LUMORA_FRESH_DIR:-$root/build-fresh}
"$root/scripts/install-deps.sh" --package
mkdir -p "$out"
tree="$out/lumora.tar"
git -C "$root" archive --format=tar --prefix=lumora/ HEAD >"$tree"

sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [ -f "$file" ] && grep -qE '^[^#]*(deb|security)\.debian\.org' "$file"; then
    sources+=("$file")
  fi
done

# Inside: each top-level step of run.sh is traced with the seconds since the
# start, so the phases can be read off.
cat >"$out/inside.sh" <<'INSIDE'
set -euo pipefail
cd /root && tar -xf /tmp/lumora.tar
cd /root/lumora
start=$(date +%s.%N)
export start
PS4='+ [$(printf "%6.1f" "$(echo "$(date +%s.%N) - $start" | bc 2>/dev/null || echo 0)") s] ' \
  bash -x scripts/run.sh 2>&1 | grep -E '^\+ \[|^Lumora|^Image set|^Installing' || true
echo "first Earth after $(( $(date +%s) - ${start%.*} )) s"
cp "$HOME/.local/share/Lumora/current.bmp" /tmp/current.bmp
INSIDE

rm -f "$out/current.bmp"
mmdebstrap --quiet --variant=apt --include=bc \
  --customize-hook="upload '$tree' /tmp/lumora.tar" \
  --customize-hook="upload '$out/inside.sh' /tmp/inside.sh" \
  --customize-hook="chroot \"\$1\" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 bash /tmp/inside.sh" \
  --customize-hook="download /tmp/current.bmp '$out/current.bmp'" \
  bookworm /dev/null "${sources[@]}"
echo "The picture: $out/current.bmp"
