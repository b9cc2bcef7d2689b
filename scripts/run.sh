#!/usr/bin/env bash
# Lumora's main job: installs what is needed, builds, builds the image set
# (once; later runs find it cached), then:
#   with a desktop (X11 or Wayland): starts lumora in the tray (the first start
#   stores the default settings and shows the Earth at once; it refreshes the
#   wallpaper until "Exit" in its menu), and returns;
#   without one: renders a 1920x1080 current.bmp once into the data folder
#   ($XDG_DATA_HOME/Lumora, default ~/.local/share/Lumora), path printed.
# Extra arguments go to lumora (--verbose shows the engine's log).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export LUMORA_BUILD_DIR=${LUMORA_BUILD_DIR:-$root/build}
# Packages first, in one go; then the image sources download while the
# programs compile.
"$root/scripts/install-deps.sh" --images
"$root/scripts/build-images.sh" --fetch &
fetching=$!
"$root/scripts/build.sh" --programs
wait "$fetching"
"$root/scripts/build-images.sh"
lumora="$LUMORA_BUILD_DIR/bin/lumora"

# A desktop to live on: a Wayland compositor's socket, or an X display that answers.
have_desktop() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    case "$WAYLAND_DISPLAY" in
      /*) socket=$WAYLAND_DISPLAY ;;
      *) socket="${XDG_RUNTIME_DIR:-/nonexistent}/$WAYLAND_DISPLAY" ;;
    esac
    [ -S "$socket" ] && return 0
  fi
  case "${DISPLAY:-}" in
    "") return 1 ;;
    # A local display answers on its socket; a remote one is asked with xset
    # where that is installed.
    :*) [ -S "/tmp/.X11-unix/X$(echo "${DISPLAY#:}" | cut -d. -f1)" ] ;;
    *) command -v xset >/dev/null 2>&1 && xset q >/dev/null 2>&1 ;;
  esac
}

if ! have_desktop; then
  exec "$lumora" --once "$@"
fi

# The tray program outlives this script; its lines go to a log file.
log_dir="${XDG_STATE_HOME:-$HOME/.local/state}/lumora"
mkdir -p "$log_dir"
log="$log_dir/lumora.log"
setsid "$lumora" "$@" >"$log" 2>&1 </dev/null &
pid=$!
# A start that ends at once (Lumora already runs, no tray program possible)
# shows why.
for _ in 1 2 3 4 5 6; do
  sleep 0.5
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    cat "$log"
    exit "$status"
  fi
done
echo "Lumora runs in the tray (process $pid): the globe icon's menu has Options and Exit."
echo "Its log: $log"
