#!/usr/bin/env bash
# Builds the Debian package of Lumora: a Release build for /usr in build-deb/
# (or $LUMORA_PACKAGE_DIR) with Debian's hardening flags and the image set
# built into build/bin/images (scripts/build-images.sh), packed by CPack,
# then checked by lintian.
#
#   scripts/package.sh            the .deb, its contents and lintian's report
#   scripts/package.sh --check    also: apt resolves its dependencies here, and
#                                 it installs into and removes from an empty
#                                 throwaway root (dpkg --root) without leaving
#                                 a file behind
#   scripts/package.sh --fresh    also: a minimal Debian 12 is bootstrapped
#                                 from this machine's apt sources (mmdebstrap,
#                                 needs root and the network), the package is
#                                 installed there with apt, renders a picture
#                                 (build-deb/fresh-render.png), and is purged
#                                 without leaving a file (about 5 minutes)
#
# --check and --fresh may be given together. Further arguments go to CMake's
# configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build-output.sh"
build=${LUMORA_BUILD_DIR:-$root/build}
package_build=${LUMORA_PACKAGE_DIR:-$root/build-deb}
check=0
fresh=0
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1 ;;
    --fresh) fresh=1 ;;
    *) break ;;
  esac
  shift
done

"$root/scripts/install-deps.sh" --images --package
LUMORA_BUILD_DIR=$build "$root/scripts/build-images.sh"

# The flags Debian builds its own packages with: stack protector, fortified
# C library calls, read-only relocations bound at start.
buildflags() { (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
cxxflags="$(buildflags CPPFLAGS) $(buildflags CXXFLAGS)"
cflags="$(buildflags CPPFLAGS) $(buildflags CFLAGS)"
cmake -S "$root" -B "$package_build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(buildflags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(buildflags LDFLAGS)" \
  -DLUMORA_BUILD_TESTS=OFF -DLUMORA_IMAGES_DIR="$build/bin/images" "$@" >/dev/null
cmake --build "$package_build" -j "$(nproc)" -- --no-print-directory 2>&1 | hide_progress
rm -f "$package_build"/lumora_*.deb
(cd "$package_build" && cpack -G DEB >/dev/null)
deb=$(ls "$package_build"/lumora_*.deb)
echo "Package: $deb ($(du -h "$deb" | cut -f1))"
dpkg-deb --field "$deb" Package Version Architecture Depends Installed-Size

echo "lintian:"
lintian --info --display-level '>=warning' "$deb" || true

if [ "$check" -eq 1 ]; then

echo "Dependencies as apt resolves them on this machine:"
apt-get install --simulate --quiet "$deb" | grep -E '^(Inst|Conf) ' | grep -v ' lumora ' || echo "  (all present)"
apt-get install --simulate --quiet "$deb" >/dev/null

# An install/remove round trip in an empty root: only dpkg's own database
# may remain afterwards. Dependencies are not in that root, hence
# --force-depends; apt's check above covers them.
throwaway=$(mktemp -d)
trap 'rm -rf "$throwaway"' EXIT
mkdir -p "$throwaway/var/lib/dpkg/info" "$throwaway/var/lib/dpkg/updates"
touch "$throwaway/var/lib/dpkg/status"
dpkg_root=(dpkg --root="$throwaway" --force-depends --force-not-root --force-script-chrootless)
# dpkg's complaints about the absent dependencies are expected; its output is
# shown only when it fails.
output=$("${dpkg_root[@]}" --install "$deb" 2>&1) || { echo "$output" >&2; exit 1; }
for file in /usr/bin/lumora /usr/bin/lumora-render /usr/lib/lumora/images/bathy_mask_8192.jpg \
            /usr/share/applications/lumora.desktop /etc/xdg/autostart/lumora.desktop \
            /usr/share/doc/lumora/copyright; do
  [ -e "$throwaway$file" ] || { echo "package.sh --check: $file is not installed" >&2; exit 1; }
done
"$throwaway/usr/bin/lumora-render" --version >/dev/null
output=$("${dpkg_root[@]}" --purge lumora 2>&1) || { echo "$output" >&2; exit 1; }
left=$(cd "$throwaway" && find . -mindepth 1 -not -path './var/lib/dpkg*' -not -path './var' -not -path './var/lib' | sort)
if [ -n "$left" ]; then
  echo "package.sh --check: left behind after removal:" >&2
  echo "$left" >&2
  exit 1
fi
echo "Install and removal in a throwaway root: clean."
fi

[ "$fresh" -eq 1 ] || exit 0
# A fresh Debian 12 of the smallest kind that has apt, from the Debian
# sources this machine is configured with (else Debian's own mirror). It is
# thrown away at the end; the picture it rendered is kept to look at.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [ -f "$file" ] && grep -qE '^[^#]*(deb|security)\.debian\.org' "$file"; then
    sources+=("$file")
  fi
done
echo "A fresh Debian 12 (mmdebstrap, sources: ${sources[*]:-deb.debian.org}):"
picture="$package_build/fresh-render.png"
rm -f "$picture"
start=$(date +%s)
mmdebstrap --quiet --variant=apt \
  --customize-hook="upload '$deb' /tmp/$(basename "$deb")" \
  --customize-hook="upload '$root/scripts/package-fresh-check.sh' /tmp/package-fresh-check.sh" \
  --customize-hook="echo \"  bootstrapped in \$((\$(date +%s) - $start)) s\"" \
  --customize-hook="chroot \"\$1\" bash /tmp/package-fresh-check.sh /tmp/$(basename "$deb") /tmp/fresh-render.png" \
  --customize-hook="download /tmp/fresh-render.png '$picture'" \
  bookworm /dev/null "${sources[@]}"
echo "Fresh Debian 12: installed, rendered ($picture), purged cleanly in $(($(date +%s) - start)) s."
