#!/usr/bin/env bash
# The review window under real X input: Ctrl+R in the main dialog opens "Review hits"
# over the typed texts, the keyboard moves in its tree and Space unchecks one hit, and
# "Replace checked" (Alt+H) asks, then writes every occurrence but that one. Needs
# DISPLAY and a window manager.
#   xdotool_review.sh path/to/quillfen
set -euo pipefail
source "$(dirname "$0")/../window_support/x-session.sh"
program=$1
x_script_begin

mkdir -p "$work/tree"
printf 'foo 1\nfoo 2\nfoo 3\n' >"$work/tree/a.txt"
printf 'nothing\n' >"$work/tree/b.txt"

cd "$work"
"$program" "$work/tree" </dev/null &
pid=$!
window=$(x_main_window) || fail "the main window did not appear"

xdotool key --clearmodifiers alt+f && xdotool type --delay 20 foo
xdotool key Tab && xdotool type --delay 20 bar
xdotool key --clearmodifiers ctrl+r
review=$(x_window_named '^Review hits$' 30 --onlyvisible) || fail "Ctrl+R opened no review window"
x_activate "$review" || fail "the review window did not take the focus"
# Its search has ended once its status counts the file's hits.
sleep 1
# The tree has the focus: its first row is the file, then its three hits. Down to the
# second hit, whichever row the cursor starts on (the file or none).
xdotool key --delay 150 Home Down Down
xdotool key space
sleep 0.3
xdotool key --clearmodifiers alt+h
box=$(x_window_named '^Start !!!$' 30) || fail "Replace checked asked nothing"
x_activate "$box" || fail "the question did not take the focus"
xdotool key Return  # OK
for _ in $(seq 1 300); do
  [ "$(cat "$work/tree/a.txt")" = $'bar 1\nfoo 2\nbar 3' ] && break
  sleep 0.1
done
[ "$(cat "$work/tree/a.txt")" = $'bar 1\nfoo 2\nbar 3' ] ||
  fail "not only the checked occurrences were replaced: '$(cat "$work/tree/a.txt")'"
[ "$(cat "$work/tree/b.txt")" = nothing ] || fail "a file without hits changed"

x_activate "$review" || fail "the review window did not take the focus back"
xdotool key --clearmodifiers Escape
for _ in $(seq 1 100); do
  [ -z "$(xdotool search --onlyvisible --name '^Review hits$' 2>/dev/null)" ] && break
  sleep 0.1
done
[ -z "$(xdotool search --onlyvisible --name '^Review hits$' 2>/dev/null)" ] ||
  fail "Escape did not close the review window"
x_activate "$window" || fail "the main window did not take the focus back"
xdotool key --clearmodifiers Escape
x_program_ends 30 "Escape did not end the program"
echo "xdotool review: Ctrl+R opens the review, Space unchecks a hit, Replace checked writes the others only"
