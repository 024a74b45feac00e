#!/usr/bin/env bash
# Drives the real program with real X input: types the find and replace texts, the
# directory and the filter through the labels' shortcuts, presses Enter (Start),
# confirms, waits for the run, checks the files on disk and, through double-clicks that
# open the listed files in a recording "editor", the listed paths; then Exit, which
# saves the settings and ends the program. Needs DISPLAY and a window manager.
#   xdotool_run.sh path/to/quillfen
set -euo pipefail
source "$(dirname "$0")/../window_support/x-session.sh"
program=$1
x_script_begin

mkdir -p "$work/tree/sub"
printf 'hello world\n' >"$work/tree/a.txt"
printf 'say hello\n' >"$work/tree/sub/b.txt"
printf 'hello, but not a text file\n' >"$work/tree/c.md"
printf 'no greeting\n' >"$work/tree/d.txt"
x_recording_editor
printf '[Init]\nNotePad=%s\nFilters=*;*.txt;\n' "$work/editor" >"$work/config/Quillfen.ini"

cd "$work"
"$program" </dev/null &
pid=$!

window=$(x_main_window) || fail "the main window did not appear"

# The window manager is told: movable and minimisable, neither resizable nor
# maximisable, and our icon at 16 and 32 pixels.
actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
case $actions in *MINIMIZE*) ;; *) fail "cannot be minimised: $actions" ;; esac
case $actions in *MAXIMIZE* | *RESIZE*) fail "can be resized or maximised: $actions" ;; esac
icons=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
case $icons in *"16 x 16"*"32 x 32"* | *"32 x 32"*"16 x 16"*) ;; *) fail "icons: $icons" ;; esac

# Each label's shortcut leads to its control; the filter is typed in capitals and shown
# in lower case.
# Tab follows the template: find, replace, directory, "...", filter.
xdotool key --clearmodifiers alt+f && xdotool type --delay 20 hello
xdotool key Tab && xdotool type --delay 20 bye
xdotool key Tab ctrl+a && xdotool type --delay 20 "$work/tree"
xdotool key Tab Tab ctrl+a && xdotool type --delay 20 '*.TXT'
xdotool key Return  # Start is the default button

x_confirm_start

# Both files are rewritten once their batch is durable, which a busy disk may delay; the
# run has ended (and its rows are listed) once its undo journal has its summary.
summaries() { { find "$work/state" -name .summary 2>/dev/null || true; } | wc -l; }
for _ in $(seq 1 600); do
  [ "$(summaries)" -gt 0 ] && break
  sleep 0.1
done
[ "$(summaries)" -gt 0 ] || fail "the run did not end within 60 s of its confirmation"
[ "$(cat "$work/tree/a.txt")" = "bye world" ] || fail "a.txt is '$(cat "$work/tree/a.txt")'"
[ "$(cat "$work/tree/sub/b.txt")" = "say bye" ] || fail "sub/b.txt is '$(cat "$work/tree/sub/b.txt")'"
[ "$(cat "$work/tree/c.md")" = "hello, but not a text file" ] || fail "c.md was changed"
[ "$(cat "$work/tree/d.txt")" = "no greeting" ] || fail "d.txt was changed"

# The two listed rows, double-clicked one after the other (positions in the list follow
# the layout in dialog units under the default font).
row=0
for y in 251 274; do
  row=$((row + 1))
  xdotool mousemove --window "$window" 150 "$y" click --repeat 2 --delay 80 1
  x_wait_opened $row || fail "the double-click on row $row opened nothing; opened: '$(x_opened)'"
done
expected=$(printf '%s\n%s' "$work/tree/a.txt" "$work/tree/sub/b.txt")
[ "$(x_opened)" = "$expected" ] || fail "listed paths opened: '$(x_opened)', expected '$expected'"

# Exit saves the settings and ends the program.
x_activate "$window" || fail "the main window did not take the focus back"
xdotool key --clearmodifiers alt+x
x_program_ends 30 "the program did not end after Exit"
grep -q "^Filters=\*;\*\.txt;" "$work/config/Quillfen.ini" || fail "settings not saved"

# A long run: Escape and the shortcut of Exit do nothing while it lasts; a click on Stop
# ends it after the file in progress; then Escape closes without saving the settings.
rm "$work/config/Quillfen.ini"
# The run must outlast the script's reaction to it however loaded the machine is: 4000
# rewritten files alone take under a second. Each folder also holds a large sparse file
# without the text, which the run reads through (about a second a gigabyte) but never
# writes, so the run lasts half a minute and more while the disk holds little.
make_big() {
  rm -rf "$work/big"
  python3 - "$work/big" <<'PY'
import os, sys
for d in range(20):
    os.makedirs(os.path.join(sys.argv[1], "d%d" % d))
    for f in range(200):
        with open(os.path.join(sys.argv[1], "d%d" % d, "f%d.txt" % f), "w") as out:
            out.write("y" * 1000 + "\nhello\n")
    with open(os.path.join(sys.argv[1], "d%d" % d, "hole.bin"), "w") as out:
        out.truncate(1 << 30)
PY
}
# The rewritten files only: the sparse ones never hold the text.
unchanged() { grep -rl --include='*.txt' hello "$work/big" | wc -l || true; }
# run_has_begun: once the run has put its first file in place (bounded, generous).
run_has_begun() {
  local end=$((SECONDS + 60))
  until [ -n "$(grep -rL --include='*.txt' hello "$work/big" | head -n1)" ]; do
    [ $SECONDS -lt $end ] || fail "the run changed no file within 60 s of its confirmation"
    sleep 0.1
  done
}
make_big
total=$(find "$work/big" -type f -name '*.txt' | wc -l)
run_lasts() {
  [ "$(summaries)" -eq "$summaries_before" ] ||
    fail "the run ended by itself before $1: it is too short to test that on this machine"
}
summaries_before=$(summaries)
"$program" </dev/null &
pid=$!
window=$(x_main_window) || fail "the main window did not appear"
xdotool key --clearmodifiers alt+f && xdotool type --delay 20 hello
xdotool key --clearmodifiers alt+d ctrl+a && xdotool type --delay 20 "$work/big"
# The run on one processor (see x_processors), so that it outlasts the script with a job
# per processor on a machine of any size; pinned only now, since a program started on
# one processor may not be ready for the keys above when its window shows. The walk's
# threads, started later, inherit it. Stop with several jobs is the window tests'
# (RunTest.StopEndsTheRunAfterTheFilesInProgress).
taskset -a -p -c "$(x_processors 1)" "$pid" >/dev/null
xdotool key Return
x_confirm_start
run_has_begun
run_lasts "Escape and Exit's shortcut were pressed"
xdotool key Escape
xdotool key --clearmodifiers alt+x
# Start, now Stop, stands at 4, 90 (55 x 14) in dialog units. The click comes after the
# keys in the window's input, so once the run has stopped both keys have been handled
# during the run.
xdotool mousemove --window "$window" 60 205 click 1
# The files read before the stop are still put in place (their batch is made durable
# first, which a busy disk may take a while to do). The run has ended when its undo
# journal has its summary; then nothing changes any more.
for _ in $(seq 1 600); do
  [ "$(summaries)" -gt "$summaries_before" ] && break
  sleep 0.1
done
[ "$(summaries)" -gt "$summaries_before" ] || fail "the stopped run did not end within 60 s"
left=$(unchanged)
[ "$left" -gt 0 ] || fail "Stop did not stop the run: every file was changed"
[ "$left" -lt "$total" ] || fail "no file was changed"
sleep 1
[ "$(unchanged)" -eq "$left" ] || fail "files still change after Stop"
kill -0 "$pid" 2>/dev/null || fail "a key closed the program during the run"
# The run may still be winding down (its last batch and the journal's end) once the tree
# is still, and keys do nothing while it runs: a user presses Escape again.
for i in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  if [ $((i % 10)) -eq 1 ]; then
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    xdotool key Escape
  fi
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Escape did not end the program within 30 s"
wait "$pid" || fail "the program ended with status $?"
pid=
[ -e "$work/config/Quillfen.ini" ] && fail "Escape saved the settings"

# Closed by the window manager (Alt+F4) during a run: the run stops after the file in
# progress, the settings are saved and the program ends.
make_big
summaries_before=$(summaries)
"$program" </dev/null &
pid=$!
window=$(x_main_window) || fail "the main window did not appear"
xdotool key --clearmodifiers alt+f && xdotool type --delay 20 hello
xdotool key --clearmodifiers alt+r && xdotool type --delay 20 bye
xdotool key --clearmodifiers alt+d ctrl+a && xdotool type --delay 20 "$work/big"
# The run on one processor (see x_processors), so that it outlasts the script with a job
# per processor on a machine of any size; pinned only now, since a program started on
# one processor may not be ready for the keys above when its window shows. The walk's
# threads, started later, inherit it. Stop with several jobs is the window tests'
# (RunTest.StopEndsTheRunAfterTheFilesInProgress).
taskset -a -p -c "$(x_processors 1)" "$pid" >/dev/null
xdotool key Return
x_confirm_start
run_has_begun
run_lasts "it was closed"
x_activate "$window" || fail "the main window did not take the focus back during the run"
xdotool key --clearmodifiers alt+F4
x_program_ends 30 "the program did not end when closed during a run"
left=$(unchanged)
[ "$left" -gt 0 ] || fail "closing did not stop the run"
[ -e "$work/config/Quillfen.ini" ] || fail "closing during a run did not save the settings"
echo "xdotool run: files rewritten, paths listed, settings saved; keys swallowed during a run, Stop, Escape, closed during a run"
