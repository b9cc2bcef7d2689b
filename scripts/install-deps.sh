#!/usr/bin/env bash
# Installs the Debian packages one purpose of the project needs:
#
#   scripts/install-deps.sh [--tests] [--hosts] [--bench] [--package] [--fuzz]
#                           [--images] [--icons]
#
# Without a word: what building and running Lumora needs, nothing more
# (scripts/run.sh and scripts/build.sh ask for this). Each word adds a group:
#   --tests    the test suite: GoogleTest, Xvfb, a tray host, locales, a fake
#              clock, man-page and desktop-file validators
#   --hosts    real desktops the slow tests drive: Xfce, sway, GNOME Shell,
#              KWin, xscreensaver (about 110 MB and several minutes)
#   --bench    the peer the benchmarks compare with, and profilers
#   --package  the Debian package and its checks
#   --fuzz     clang with libFuzzer and the sanitizers' runtimes
#   --images   the image set's sources come from npm and Debian's archive
#   --icons    renders the icon's PNG sizes from its SVG
# Idempotent: when every package is present it prints nothing and exits 0.
set -euo pipefail

# Building and running: compilers, GL, X11 and Wayland, Qt, the pixel and
# picture libraries, libnova, libcurl.
packages=(
  build-essential cmake pkg-config
  libegl-dev libgl-dev libgl1-mesa-dri libglew-dev libx11-dev libxrandr-dev
  qt6-base-dev
  libopencv-core-dev libopencv-imgproc-dev
  # Pictures through their own libraries (OpenCV's codecs pull in GDAL and
  # GDCM); the codecs remain for the image-set builder and the tests.
  libjpeg62-turbo-dev libpng-dev libwebp-dev libtiff-dev libopencv-imgcodecs-dev
  libnova-dev libcurl4-openssl-dev
  libstb-dev
  # A Wayland compositor's outputs (xdg-output, KWin's output devices), and
  # Qt's Wayland platform for the programs' windows and tray there.
  libwayland-dev wayland-protocols plasma-wayland-protocols qt6-wayland
  ca-certificates  # the TLS roots libcurl verifies the cloud server against
)
for group in "$@"; do
  case "$group" in
    --tests)
      packages+=(
        libgtest-dev libgmock-dev libbenchmark-dev
        xvfb x11-apps x11-xserver-utils xauth libxtst-dev
        python3 kstars-data
        libglib2.0-bin gsettings-desktop-schemas
        trayer xdotool dbus-daemon dbus-x11
        # Tests run under other locales and at other hours of the day.
        locales-all faketime
        # Runs the Plasma script against a stand-in of its scripting API.
        nodejs
        help2man desktop-file-utils appstream  # man pages; validators of the installed desktop files
        clang-format  # the sources' layout (scripts/format.sh --check)
      )
      ;;
    # Real desktop components the wallpaper tests drive under Xvfb or
    # headless: Xfce's desktop, window manager, panel (its status tray) and
    # settings daemon, a wlroots compositor with swaybg and a screenshot
    # tool, GNOME Shell on Wayland (about 110 MB, two minutes to install),
    # KDE's compositor KWin whose output devices list the monitors, and the
    # screen-saver daemon lumsav runs under, with its OpenGL visual helper.
    --hosts)
      packages+=(
        xfdesktop4 xfconf xfwm4 xfce4-panel
        sway swaybg grim gnome-shell kwin-wayland
        xscreensaver xscreensaver-gl
      )
      ;;
    # The peer the benchmarks compare with, GNU time for cross-checks and perf
    # for profiling.
    --bench) packages+=(xplanet xplanet-images time linux-perf libbenchmark-dev) ;;
    # Renders the program icon's PNG sizes from its SVG (tools/make-icons.sh).
    --icons) packages+=(librsvg2-bin) ;;
    # The Debian package and its checks (scripts/package.sh; mmdebstrap for
    # --fresh); help2man makes the man pages it ships.
    --package) packages+=(dpkg-dev fakeroot file lintian mmdebstrap help2man) ;;
    # libFuzzer, AddressSanitizer, UBSan and ThreadSanitizer.
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    # The image-set sources come from the npm registry and Debian's archive
    # (scripts/build-images.sh).
    --images) packages+=(curl) ;;
    *)
      echo "install-deps: unknown group $group" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
