#!/usr/bin/env bash
# Installs the Debian packages Lumora builds, tests and runs with.
# Idempotent: when every package is present it prints nothing and exits 0.
set -euo pipefail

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
  xvfb x11-apps x11-xserver-utils xauth
  libgtest-dev libgmock-dev libbenchmark-dev
  libxtst-dev
  python3 kstars-data
  libglib2.0-bin gsettings-desktop-schemas
  trayer xdotool dbus-daemon
  ca-certificates  # the TLS roots libcurl verifies the cloud server against
  # Real desktop components the wallpaper tests drive under Xvfb or headless:
  # Xfce's desktop and settings daemon, a wlroots compositor with swaybg and
  # a screenshot tool, GNOME Shell on Wayland (about 110 MB, two minutes to
  # install) and KDE's compositor KWin (one more minute) whose output devices
  # list the monitors (Plasma's shell is too large to install for tests).
  xfdesktop4 xfconf sway swaybg grim gnome-shell kwin-wayland
  # The rest of the Xfce session a first start is tried in: its window
  # manager and its panel with the status tray, on a private session bus.
  xfwm4 xfce4-panel dbus-x11
  # The screen-saver daemon the screen saver's host test runs lumsav under,
  # with its OpenGL visual helper.
  xscreensaver xscreensaver-gl
  # Runs the Plasma script against a stand-in of its scripting API.
  nodejs
  help2man desktop-file-utils appstream  # man pages; validators of the installed desktop files
)
for group in "$@"; do
  case "$group" in
    # The peer the benchmarks compare with, GNU time for cross-checks and perf
    # for profiling.
    --bench) packages+=(xplanet xplanet-images time linux-perf) ;;
    # Renders the program icon's PNG sizes from its SVG (tools/make-icons.sh).
    --icons) packages+=(librsvg2-bin) ;;
    # The Debian package and its checks (scripts/package.sh; mmdebstrap for
    # --fresh).
    --package) packages+=(dpkg-dev fakeroot file lintian mmdebstrap) ;;
    # libFuzzer, AddressSanitizer and UBSan for scripts/fuzz.sh.
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    # The image-set sources come as npm and Debian packages (scripts/build-images.sh).
    --images)
      packages+=(ca-certificates)
      command -v npm >/dev/null 2>&1 || packages+=(npm)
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
