#!/usr/bin/env bash
# The real directory chooser with a directory whose name is not UTF-8 (a Latin-1 byte):
# it opens there, Enter takes it, and the run that follows works on that very directory,
# not on the one typed into the field before. Needs DISPLAY and a window manager.
#   xdotool_chooser.sh path/to/quillfen
set -euo pipefail
source "$(dirname "$0")/../window_support/x-session.sh"
program=$1
x_script_begin

latin="$work/d"$'\xe9'"p"
mkdir -p "$latin" "$work/typed"
printf 'a needle\n' >"$latin/f.txt"
printf 'a needle\n' >"$work/typed/f.txt"
cd "$latin"
"$program" </dev/null &
pid=$!
main=$(x_main_window) || fail "the main window did not appear"

# Find, replace, then another directory in the field; Tab reaches "...".
xdotool key --clearmodifiers alt+f && xdotool type --delay 20 needle
xdotool key Tab && xdotool type --delay 20 pin
xdotool key Tab ctrl+a && xdotool type --delay 20 "$work/typed"
xdotool key Tab space
chooser=$(x_window_named '^Select a directory$' 30 --onlyvisible) || true
[ -n "$chooser" ] || fail "the directory chooser did not open"
# A Return that reaches the main window instead is lost: the chooser must have the focus.
x_activate "$chooser" || fail "the directory chooser did not take the focus"
sleep 0.5
xdotool key Return  # takes the directory it opened in
for _ in $(seq 1 300); do
  xdotool search --onlyvisible --name '^Select a directory$' >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Select a directory$' >/dev/null 2>&1 &&
  fail "Enter did not take the directory the chooser opened in"

x_activate "$main" || fail "the main window did not take the focus back from the chooser"
xdotool key --clearmodifiers alt+s
x_confirm_start
x_run_ended 1
[ "$(cat "$latin/f.txt")" = "a pin" ] || fail "the chosen directory's file is '$(cat "$latin/f.txt")'"
[ "$(cat "$work/typed/f.txt")" = "a needle" ] || fail "the typed directory was run on"

x_activate "$main" || fail "the main window did not take the focus back"
xdotool key --clearmodifiers alt+x
x_program_ends 30 "the program did not end"
echo "ok"
