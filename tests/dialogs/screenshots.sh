#!/usr/bin/env bash
# Takes the screenshots of the About box and of the options dialog for docs/, from the
# real program under openbox on a virtual X server:
#   tests/window_support/with-xvfb.sh --wm tests/dialogs/screenshots.sh path/to/quillfen docs
set -euo pipefail
source "$(dirname "$0")/../window_support/x-session.sh"
program=$(realpath "$1")
out=$(realpath -m "$2")
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$out"
x_program_env "$work"
cd "$work"
"$program" </dev/null &
pid=$!

main=$(x_main_window) || { echo "screenshots: the main window did not appear" >&2; exit 1; }
sleep 0.2

# Shoots the window named `name` with its frame, then closes it with Escape.
shoot() {
  local name=$1 file=$2 window
  window=$(timeout 10 xdotool search --sync --name "$name" | head -n1)
  [ -n "$window" ] || { echo "screenshots: no window '$name'" >&2; exit 1; }
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  sleep 0.5
  import -window "$window" -frame "$file"
  xdotool key Escape
  sleep 0.3
}

xdotool key --clearmodifiers alt+a
shoot '^A propos\.\.\.$' "$out/about-box.png"
# "&Options" shares its letter with "&Only finding": click the button (dialog units
# 225, 97 under the default font's 2 and 2.13 pixels a unit).
xdotool mousemove --window "$main" 450 207 click 1
shoot '^Options$' "$out/options-dialog.png"
