#!/usr/bin/env bash
# Takes the README's screenshots of the real program under a virtual display with a
# window manager: the window during a run and after it.
#   tests/window_support/with-xvfb.sh --wm tests/ui/screenshots.sh path/to/quillfen docs/
set -euo pipefail
source "$(dirname "$0")/../window_support/x-session.sh"
program=$(realpath "$1")
out=$(realpath "$2")
# A fixed place, so that the pictures show a tidy path.
work=/tmp/quillfen-demo
rm -rf "$work"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

# A tree large enough for the run to last a few seconds.
python3 - "$work/projects" <<'PY'
import os, sys
root = sys.argv[1]
filler = "x" * 12000 + "\n"
for part in ("website", "notes", "archive"):
    for d in range(1, 41):
        folder = os.path.join(root, part, "section-%d" % d)
        os.makedirs(folder)
        for f in range(1, 201):
            text = "Contact: old-address@example.org\n" if f % 37 == 0 else "nothing to see\n"
            with open(os.path.join(folder, "page-%d.html" % f), "w") as out:
                out.write(filler + text)
PY
x_program_env "$work"
cd "$work/projects"
"$program" </dev/null &
pid=$!
window=$(x_main_window) || { echo "screenshots: the main window did not appear" >&2; exit 1; }
xdotool windowmove --sync "$window" 40 40
sleep 0.3
xdotool key --clearmodifiers alt+f && xdotool type --delay 10 'old-address@example.org'
xdotool key --clearmodifiers alt+r && xdotool type --delay 10 'new-address@example.org'
xdotool key --clearmodifiers alt+i ctrl+a && xdotool type --delay 10 '*.htm*'
xdotool key Return
timeout 10 xdotool search --sync --name '^Start !!!$' >/dev/null
xdotool key Return
sleep 0.4
shot() {
  import -window root "$work/root.png"
  # The root window is black around the one window: trim it away, keep a small margin.
  convert "$work/root.png" -trim -bordercolor black -border 0 "$1"
}
shot "$out/main-window-running.png"
for _ in $(seq 1 600); do
  [ "$(grep -rls old-address "$work/projects" 2>/dev/null | wc -l)" -eq 0 ] && break
  sleep 0.1
done
sleep 1
xdotool mousemove 0 0
shot "$out/main-window.png"
kill "$pid"
