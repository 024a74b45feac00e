#!/usr/bin/env bash
# Ctrl+Z under real X input: a replace run, then Ctrl+Z in the find text (the field's own
# undo: no question), then on the result list, which asks "Restore ... ?" in a box
# captioned "Undo"; OK puts every file back byte for byte, and a second Ctrl+Z asks
# nothing. Needs DISPLAY and a window manager.
#   xdotool_undo.sh path/to/quillfen
set -euo pipefail
source "$(dirname "$0")/../window_support/x-session.sh"
program=$1
x_script_begin

mkdir -p "$work/tree/sub"
printf 'hello world\n' >"$work/tree/a.txt"
printf 'say hello\r\nhello\n' >"$work/tree/sub/b.txt"
printf 'no greeting\n' >"$work/tree/d.txt"
chmod 0640 "$work/tree/sub/b.txt"
cp -a "$work/tree" "$work/before"

# Whether a window named `name` shows up within `seconds`.
box_appears() { x_window_named "$1" "$2" || true; }

cd "$work"
"$program" "$work/tree" </dev/null &
pid=$!
window=$(x_main_window) || fail "the main window did not appear"

xdotool key --clearmodifiers alt+f && xdotool type --delay 20 hello
xdotool key Tab && xdotool type --delay 20 bye
xdotool key Return  # Start
x_confirm_start
x_run_ended 1
[ "$(cat "$work/tree/a.txt")" = "bye world" ] || fail "the run did not replace: '$(cat "$work/tree/a.txt")'"

# In the find text Ctrl+Z is the field's: no question.
x_activate "$window" || fail "the main window did not take the focus back"
xdotool key --clearmodifiers alt+f ctrl+z
[ -z "$(box_appears '^Undo$' 2)" ] || fail "Ctrl+Z in the find text asked to undo the run"
[ "$(cat "$work/tree/a.txt")" = "bye world" ] || fail "Ctrl+Z in the find text undid the run"

# On the list (its first row clicked; positions follow the layout in dialog units).
xdotool mousemove --window "$window" 150 251 click 1
sleep 0.3
xdotool key --clearmodifiers ctrl+z
box=$(box_appears '^Undo$' 30)
[ -n "$box" ] || fail "Ctrl+Z on the list asked nothing"
x_activate "$box" || fail "the Undo question did not take the focus"
xdotool key Return  # OK
# The undo puts the files back on a worker thread, each once its batch is durable.
for _ in $(seq 1 600); do
  diff -r "$work/before" "$work/tree" >/dev/null && break
  sleep 0.1
done
diff -r "$work/before" "$work/tree" >/dev/null || fail "the files are not as before the run after 60 s"
[ "$(stat -c %a "$work/tree/sub/b.txt")" = 640 ] || fail "the mode was not restored"

# Undone, the run asks nothing more.
x_activate "$window" || fail "the main window did not take the focus back"
xdotool mousemove --window "$window" 150 251 click 1
xdotool key --clearmodifiers ctrl+z
[ -z "$(box_appears '^Undo$' 2)" ] || fail "a second Ctrl+Z asked again"

xdotool key --clearmodifiers Escape
x_program_ends 30 "Escape did not end the program"
echo "xdotool undo: Ctrl+Z in a text field is the field's; on the list it asks, and OK puts the files back; asked once"
