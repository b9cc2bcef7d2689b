#!/usr/bin/env bash
# Runs inside a freshly bootstrapped Debian (scripts/package.sh --fresh, as
# root in that throwaway system): installs the package as a user would,
# checks what it put in place, renders a picture as an ordinary user with
# Mesa's software OpenGL (no X), purges the package and fails when anything
# of it is left.
#
#   package-fresh-check.sh PACKAGE.deb PICTURE
#
# PICTURE receives the rendered picture so the caller can look at it.
set -euo pipefail
deb=$1
picture=$2
export DEBIAN_FRONTEND=noninteractive

fail() {
  echo "fresh Debian: $*" >&2
  exit 1
}
took() { echo "$(($(date +%s) - $1)) s"; }
# Every path of the system, but for kernel file systems, temporary files,
# apt's and dpkg's own state, caches and logs.
listing() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /var/cache -o -path /var/log -o -path /var/lib/apt -o -path /var/lib/dpkg \) -prune \
    -o -print | sort
}

start=$(date +%s)
listing >/tmp/listing-before-install
apt-get install --yes --quiet "$deb" >/tmp/apt-install.log 2>&1 || {
  tail -n 30 /tmp/apt-install.log >&2
  fail "apt install $deb failed"
}
echo "apt install: $(grep -c '^Setting up ' /tmp/apt-install.log) packages set up in $(took "$start")"

for file in /usr/bin/lumora /usr/bin/lumora-render /usr/bin/lumsav \
            /usr/lib/lumora/images/bathy_mask_8192.jpg \
            /usr/share/applications/lumora.desktop /etc/xdg/autostart/lumora.desktop \
            /usr/share/xscreensaver/config/lumsav.xml /usr/libexec/xscreensaver/lumsav \
            /usr/share/man/man1/lumora.1.gz /usr/share/man/man1/lumora-render.1.gz \
            /usr/share/man/man1/lumsav.1.gz /usr/share/icons/hicolor/scalable/apps/lumora.svg \
            /usr/share/icons/hicolor/48x48/apps/lumora.png /usr/share/doc/lumora/copyright; do
  [ -e "$file" ] || fail "$file is not installed"
done
ls /usr/share/metainfo/*.metainfo.xml >/dev/null 2>&1 || fail "no AppStream data in /usr/share/metainfo"
# The menu and log-on entries start programs that are there.
grep -qx 'Exec=lumora' /usr/share/applications/lumora.desktop || fail "menu entry: unexpected Exec line"
grep -qx 'Exec=/usr/bin/lumora /autostart' /etc/xdg/autostart/lumora.desktop || fail "log-on entry: unexpected Exec line"
command -v lumora >/dev/null || fail "lumora is not on the PATH"
[ -x /usr/libexec/xscreensaver/lumsav ] || fail "xscreensaver's lumsav does not run"
for page in lumora lumora-render lumsav; do
  gzip -dc "/usr/share/man/man1/$page.1.gz" | grep -q '^\.TH' || fail "man page $page.1.gz unreadable"
done
for program in lumora lumora-render lumsav; do
  missing=$(ldd "/usr/lib/lumora/$program" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$program: libraries missing: $missing"
done
echo "In place: programs, images, menu and log-on entries, icons, xscreensaver hack and description, man pages"

# An ordinary user renders the Earth from the installed images, with no X
# server and no graphics device: EGL on Mesa's software rasteriser.
useradd --create-home --shell /bin/bash earthwatcher
start=$(date +%s)
runuser -u earthwatcher -- env -C /home/earthwatcher QT_QPA_PLATFORM=offscreen lumora --version >/dev/null
runuser -u earthwatcher -- env -C /home/earthwatcher QT_QPA_PLATFORM=offscreen lumsav --version >/dev/null
runuser -u earthwatcher -- env -C /home/earthwatcher lumora-render --size 1280x720 \
  --date 2026-06-21T12:00:00Z -o /home/earthwatcher/earth.png --verbose >/tmp/render.log 2>&1 || {
  tail -n 30 /tmp/render.log >&2
  fail "lumora-render failed"
}
# The PNG header holds width and height as big-endian 32-bit numbers.
size=$(od -An -tu1 -j16 -N8 /home/earthwatcher/earth.png | awk '{print $3*256+$4 "x" $7*256+$8}')
[ "$size" = "1280x720" ] || fail "rendered picture is $size, not 1280x720"
cp /home/earthwatcher/earth.png "$picture"
echo "lumora-render as a user: ${size} picture ($(stat -c %s "$picture") bytes) in $(took "$start")"

# Removal: nothing of the package may stay. The user's own settings and data
# folder in /home stay, as with any program.
dpkg-query -L lumora >/tmp/package-paths
listing >/tmp/listing-before-purge
start=$(date +%s)
apt-get purge --yes --quiet lumora >/tmp/apt-purge.log 2>&1 || {
  tail -n 30 /tmp/apt-purge.log >&2
  fail "apt purge lumora failed"
}
listing >/tmp/listing-after-purge
left=()
while read -r path; do
  # A folder another package owns as well stays, rightly.
  if [ -e "$path" ] || [ -L "$path" ]; then
    dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path")
  fi
done </tmp/package-paths
while read -r path; do
  left+=("$path (made by the removal)")
done < <(comm -13 /tmp/listing-before-purge /tmp/listing-after-purge)
while read -r path; do
  left+=("$path")
done < <(find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /home \) -prune \
           -o \( -iname '*lumora*' -o -iname '*lumsav*' \) -print)
if dpkg-query -W -f='${db:Status-Abbrev}' lumora 2>/dev/null | grep -q '^.[^n]'; then
  left+=("dpkg still knows lumora: $(dpkg-query -W -f='${db:Status-Abbrev}' lumora)")
fi
if [ ${#left[@]} -gt 0 ]; then
  printf '  %s\n' "${left[@]}" | sort -u >&2
  fail "left behind after apt purge lumora"
fi
echo "apt purge lumora: clean, $(wc -l </tmp/package-paths) paths removed in $(took "$start")"
