#!/usr/bin/env bash
# Drives the About box and the options dialog of the real program with real X input, in
# their real modal loops: Enter and Escape close the About box; in the options dialog the
# shortcuts reach their controls, Enter adds nothing and closes nothing, Ok applies; Exit
# saves what Ok applied, and Escape in the main window loses it. Needs DISPLAY and a
# window manager.
#   xdotool_dialogs.sh path/to/quillfen
set -euo pipefail
source "$(dirname "$0")/../window_support/x-session.sh"
program=$(realpath "$1")
work=$(mktemp -d)
pid=
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; } || true; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  x_windows >&2
  exit 1
}
set -E
trap 'x_failed $? $LINENO "$BASH_COMMAND"' ERR

x_program_env "$work"
cd "$work"
ini=$work/config/Quillfen.ini

start() {
  "$program" </dev/null &
  pid=$!
  main=$(x_main_window) || fail "the main window did not appear"
}
# The id of the visible window titled exactly $1, waiting for it.
window_named() { x_window_named "^$1\$" 30 --onlyvisible || true; }
gone() {
  for _ in $(seq 1 300); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
ended() {
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; return; }
    sleep 0.1
  done
  fail "the program did not end"
}
open_options() {
  # "&Options" shares its letter with "&Only finding": click the button (dialog units
  # 225, 97 under the default font's 2 and 2.13 pixels a unit).
  x_activate "$main" || fail "the main window did not take the focus back"
  xdotool mousemove --window "$main" 450 207 click 1
  options=$(window_named 'Options')
  [ -n "$options" ] || fail "the options dialog did not open"
  x_activate "$options" || fail "the options dialog did not take the focus"
}

start
for key in Return Escape; do
  x_activate "$main" || fail "the main window did not take the focus back"
  xdotool key --clearmodifiers alt+a
  about=$(window_named 'A propos\.\.\.')
  [ -n "$about" ] || fail "the About box did not open"
  x_activate "$about" || fail "the About box did not take the focus"
  xdotool key "$key"
  gone 'A propos\.\.\.' || fail "$key did not close the About box"
done

open_options
xdotool key --clearmodifiers alt+l ctrl+a
xdotool type --delay 10 "/opt/my editor"
xdotool key Tab Tab  # past "..." to the pattern field
xdotool type --delay 10 '*.md'
xdotool key Return
sleep 0.3
xdotool search --onlyvisible --name '^Options$' >/dev/null || fail "Enter closed the options dialog"
# A shortcut shows its button pressed for a quarter of a second before the click.
xdotool key --clearmodifiers alt+a  # Add
sleep 0.5
xdotool key --clearmodifiers alt+o  # Ok
gone 'Options' || fail "Ok did not close the options dialog"
[ -e "$ini" ] && fail "Ok wrote the settings file"
x_activate "$main" || fail "the main window did not take the focus back"
xdotool key --clearmodifiers alt+x
ended || fail "the program ended with status $?"
grep -qx 'NotePad=/opt/my editor' "$ini" || fail "editor not saved: $(cat "$ini")"
grep -qx 'Filters=\*;\*\.txt;\*\.htm\*;\*\.md;' "$ini" || fail "list not saved: $(cat "$ini")"

# Changes applied by Ok but followed by Escape in the main window are lost.
cp "$ini" "$work/saved.ini"
start
open_options
xdotool key --clearmodifiers alt+l ctrl+a
xdotool type --delay 10 "/opt/lost"
xdotool key --clearmodifiers alt+o
sleep 0.3
gone 'Options' || fail "Ok did not close the options dialog"
x_activate "$main" || fail "the main window did not take the focus back"
xdotool key Escape
ended || fail "the program ended with status $?"
cmp -s "$ini" "$work/saved.ini" || fail "Escape saved the settings: $(cat "$ini")"
echo "ok"
