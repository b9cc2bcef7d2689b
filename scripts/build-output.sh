# Sourced by the build scripts. Hides make's "[ 42%]" progress lines and
# nothing else. It always succeeds itself, so under `set -o pipefail` a
# pipeline `cmake --build ... | hide_progress` fails exactly when the build does.
hide_progress() { grep -v -E '^\[ *[0-9]+%\]' || true; }
