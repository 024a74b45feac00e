#!/usr/bin/env bash
# The real program under a file size limit (ulimit -f), started with SIGXFSZ at its
# default, which kills: a rewrite whose work file would pass the limit must fail with
# EFBIG and be named in the end-of-run warning, the file left as it was and no work file
# left, while the program lives on and the other file is replaced. Needs DISPLAY and a
# window manager.
#   xdotool_file_limit.sh path/to/quillfen
set -euo pipefail
source "$(dirname "$0")/../window_support/x-session.sh"
program=$1
x_script_begin

mkdir -p "$work/tree"
big=$(head -c 65536 /dev/zero | tr '\0' '.')hello
printf '%s' "$big" >"$work/tree/big.txt"
printf 'hello\n' >"$work/tree/small.txt"
printf '[Init]\nNotePad=/bin/true\nFilters=*;\n' >"$work/config/Quillfen.ini"

cd "$work"
# 32 KiB: the big file's work file cannot be written, the small one's can.
env --default-signal=XFSZ bash -c 'ulimit -f 32; exec "$0"' "$program" </dev/null &
pid=$!

window=$(x_main_window) || fail "the main window did not appear"
xdotool key --clearmodifiers alt+f && xdotool type --delay 20 hello
xdotool key Tab && xdotool type --delay 20 bye
xdotool key Tab ctrl+a && xdotool type --delay 20 "$work/tree"
xdotool key Tab Tab ctrl+a && xdotool type --delay 20 '*.txt'
xdotool key Return  # Start is the default button

x_confirm_start

warning=$(x_window_named '^Warning$' 60 --onlyvisible) || true
kill -0 "$pid" 2>/dev/null || fail "the program died during the run"
[ -n "$warning" ] || fail "no warning names the file that could not be changed"
[ "$(cat "$work/tree/big.txt")" = "$big" ] || fail "big.txt was changed"
[ "$(cat "$work/tree/small.txt")" = "bye" ] || fail "small.txt is '$(cat "$work/tree/small.txt")'"
left=$(ls -A "$work/tree" | grep -v -x -e big.txt -e small.txt || true)
[ -z "$left" ] || fail "left in the tree: $left"

x_activate "$warning" || fail "the warning did not take the focus"
xdotool key Return
x_activate "$window" || fail "the main window did not take the focus back from the warning"
xdotool key --clearmodifiers alt+x
x_program_ends 30 "the program did not end after Exit"
echo "PASS"
