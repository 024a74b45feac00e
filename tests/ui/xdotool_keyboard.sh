#!/usr/bin/env bash
# Keyboard only, with real X input, on the program started as `quillfen DIR`: Alt+F to
# the find text, type, Enter (Start), confirm, then Tab to the result list; Ctrl+Enter
# opens the selected row, the Menu key and Shift+F10 open its menu ("Open" is its first
# entry), and Enter on the list asks Start's question without opening anything. A
# recording "editor" stands for the editor. Needs DISPLAY and a window manager.
#   xdotool_keyboard.sh path/to/quillfen [screenshot-dir]
set -euo pipefail
source "$(dirname "$0")/../window_support/x-session.sh"
program=$1
shots=${2:-}
x_script_begin

mkdir -p "$work/tree/sub" "$work/elsewhere"
printf 'hello world\n' >"$work/tree/a.txt"
printf 'say hello\n' >"$work/tree/sub/b.txt"
printf 'no greeting\n' >"$work/tree/d.txt"
x_recording_editor
printf '[Init]\nNotePad=%s\nFilters=*.txt;\n' "$work/editor" >"$work/config/Quillfen.ini"

# Started elsewhere: the tree comes from the argument, not from the current directory.
cd "$work/elsewhere"
"$program" "../tree" </dev/null &
pid=$!
window=$(x_main_window) || fail "the main window did not appear"

xdotool key --clearmodifiers alt+f && xdotool type --delay 20 hello
xdotool key Tab && xdotool type --delay 20 bye
xdotool key Return  # Start is the default button
x_confirm_start
# Both files are rewritten once their batch is durable, which a busy disk may delay; the
# rows are listed once the run has ended.
x_run_ended 1
[ "$(cat "$work/tree/a.txt")" = "bye world" ] || fail "the run did not go through DIR: a.txt is '$(cat "$work/tree/a.txt")'"
x_activate "$window" || fail "the main window did not take the focus back"

# From the filter's text, Tab passes its drop-down button, Exit, Options and About, and
# reaches the list; Home selects its first row.
xdotool key --clearmodifiers alt+i
xdotool key Tab Tab Tab Tab Tab Home
sleep 0.3
[ -n "$shots" ] && import -window root "$shots/list-focused.png"
xdotool key --clearmodifiers ctrl+Return
x_wait_opened 1 || fail "Ctrl+Enter opened nothing"
[ "$(x_opened)" = "$work/tree/a.txt" ] || fail "Ctrl+Enter opened '$(x_opened)'"

# The Menu key on the second row: the menu, whose first entry opens the row.
xdotool key Down
sleep 0.2
xdotool key Menu
sleep 0.6
[ -n "$shots" ] && import -window root "$shots/result-menu.png"
xdotool key Return
x_wait_opened 2 || fail "the Menu key's Open opened nothing"
[ "$(x_opened | sed -n 2p)" = "$work/tree/sub/b.txt" ] || fail "Open opened '$(x_opened | sed -n 2p)'"

# Shift+F10 does the same.
xdotool key --clearmodifiers shift+F10
sleep 0.6
xdotool key Return
x_wait_opened 3 || fail "Shift+F10's Open opened nothing"
[ "$(x_opened | sed -n 3p)" = "$work/tree/sub/b.txt" ] || fail "Open opened '$(x_opened | sed -n 3p)'"

# Enter on the list is Start's, and only Start's: the question, no editor.
xdotool key Return
box=$(x_window_named '^Start !!!$' 30 --onlyvisible) || true
[ -n "$box" ] || fail "Enter on the list did not ask Start's question"
x_activate "$box" || fail "Start's question did not take the focus"
xdotool key Escape  # Cancel
# The editor, had Enter started it, would have been started before the question showed.
sleep 0.5
[ "$(x_opened | wc -l)" -eq 3 ] || fail "Enter on the list also opened a row: $(x_opened | tail -n1)"

x_activate "$window" || fail "the main window did not take the focus back"
xdotool key --clearmodifiers alt+x
x_program_ends 30 "the program did not end after Exit"
echo "xdotool keyboard: run from DIR, list reached with Tab, Ctrl+Enter, Menu, Shift+F10, Enter is Start's"
