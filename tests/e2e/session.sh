#!/usr/bin/env bash
# A person's whole session with the installed window program, played with real input
# events (xdotool) under an X server of its own (Xvfb) with a window manager (openbox):
#
#   first start, without any settings file:
#     Options: the editor becomes a fake editor that records its arguments; Ok
#     type find, replace and directory; Start; confirm; watch the list fill
#     double-click a listed file: the editor gets exactly that path
#     a long run over another tree: watch the list grow, then Stop it
#     Options: add a pattern; Ok; Exit (the settings are saved)
#   second start: the pattern is kept; a run with it rewrites only the files it names
#
# and finally every file of every tree is compared with the bytes it must hold.
#
#   session.sh BUILD_DIR DU_PROBE
# BUILD_DIR is installed into a temporary prefix; DU_PROBE converts dialog units to
# pixels the way the program does, so the mouse finds each control.
set -euo pipefail
source "$(dirname "$0")/../window_support/x-session.sh"
build=$1
probe=$2
report_dir=$PWD

work=$(mktemp -d /tmp/qf.XXXXXX)  # short: the editor's path is typed into a narrow field
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  x_session_stop
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf 'e2e: %s\n' "$*"; }
fail() {
  echo "e2e: FAILED: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then
    import -window root "$report_dir/e2e-failure.png" 2>/dev/null &&
      echo "e2e: the screen at the failure: $report_dir/e2e-failure.png" >&2
  fi
  [ -s "$work/program.log" ] && { echo "e2e: the program's output:" >&2; cat "$work/program.log" >&2; }
  exit 1
}

# poll SECONDS WHAT COMMAND...: runs COMMAND until it succeeds, or fails the test.
poll() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $end ] || fail "waited ${seconds} s for $what"
    sleep 0.05
  done
}

# --- the installed program --------------------------------------------------------
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
program=$prefix/bin/quillfen
[ -x "$program" ] || fail "cmake --install put no quillfen in $prefix/bin"

# --- the files the person works on ------------------------------------------------
# Each tree holds files with and without the find text, files the walk must pass over
# (hidden, a link leading out of the tree), and bytes that are not text.
mkdir -p "$work/t/sub/deep" "$work/u"
printf 'an apple a day\n' >"$work/t/a b.txt"
printf 'apple\napple pie\npineapple\n' >"$work/t/m.txt"
printf 'apple\n' >"$work/t/notes.md"
printf 'a\0apple\0\377apple' >"$work/t/bin.dat"
printf 'appleapple' >"$work/t/sub/ov.txt"
printf '<p>apple</p>' >"$work/t/sub/x.htm"
printf 'no fruit here\n' >"$work/t/sub/deep/none.txt"
: >"$work/t/sub/deep/empty.txt"
printf 'apple\n' >"$work/t/.hidden.txt"
printf 'apple\n' >"$work/outside.txt"
ln -s ../outside.txt "$work/t/link.txt"
printf 'apple\n' >"$work/u/n.md"
printf 'apple\n' >"$work/u/n.txt"
printf 'apple\n' >"$work/u/n.htm"
# The long run: many directories, each with one file to rewrite and large files
# without the text (sparse, so they cost no disk), so that Stop lands mid-walk.
long_dirs=80
truncate -s 64M "$work/sparse-check"
[ "$(stat -c %b "$work/sparse-check")" -lt 1024 ] ||
  fail "$work does not keep files sparse; the long run would need 20 GB of disk"
rm "$work/sparse-check"
for ((i = 0; i < long_dirs; i++)); do
  d=$work/s/d$i
  mkdir -p "$d"
  printf 'apple pie\n' >"$d/hit.txt"
  for z in 0 1 2 3; do truncate -s 64M "$d/z$z.bin"; done
done
# What each file of t and u must hold at the end; files not named keep their bytes.
declare -A expect=(
  ["t/a b.txt"]='an cherry a day\n'
  ["t/m.txt"]='cherry\ncherry pie\npinecherry\n'
  ["t/notes.md"]='cherry\n'
  ["t/bin.dat"]='a\0cherry\0\377cherry'
  ["t/sub/ov.txt"]='cherrycherry'
  ["t/sub/x.htm"]='<p>cherry</p>'
  ["u/n.md"]='plum\n'
)
# Modification times (to the nanosecond) and identities of everything that must stay.
stamp() { stat -c '%n %i %s %y %a' "$@"; }
untouched=("t/sub/deep/none.txt" "t/sub/deep/empty.txt" "t/.hidden.txt" "outside.txt" "u/n.txt" "u/n.htm")
before_untouched=$(cd "$work" && stamp "${untouched[@]}")
before_sparse=$(cd "$work" && stamp s/d*/z*.bin)

# --- the fake editor --------------------------------------------------------------
cat >"$work/ed" <<EOF
#!/bin/sh
# Records its arguments, each ended by a NUL byte, and nothing else.
for a in "\$@"; do printf '%s\\0' "\$a"; done >"$work/editor.part"
mv "$work/editor.part" "$work/editor.args"
EOF
chmod +x "$work/ed"

# --- a desktop of its own ---------------------------------------------------------
mkdir -p "$work/home/.config"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config PATH=/usr/bin:/bin LANG=C.UTF-8
export NO_AT_BRIDGE=1 GTK_A11Y=none
unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER || true
# The program must start without a settings file anywhere it looks for one.
for dir in "$prefix/bin" "$work" "$XDG_CONFIG_HOME" /usr/bin /bin; do
  [ ! -e "$dir/Quillfen.ini" ] || fail "a settings file already exists: $dir/Quillfen.ini"
done

x_session_start --wm || fail "no X server with a window manager"

# Dialog units to pixels, for the main dialog (a panel in the frame) and the options
# dialog; each control is clicked at its middle.
declare -A at
read_points() {  # read_points KIND NAME X Y [NAME X Y ...]
  local kind=$1
  shift
  local names=() args=()
  while [ $# -gt 0 ]; do names+=("$1"); args+=("$2" "$3"); shift 3; done
  local i=0 line
  while IFS= read -r line; do at[${names[$i]}]=$line; i=$((i + 1)); done < <("$probe" "$kind" "${args[@]}")
  [ $i -eq ${#names[@]} ] || fail "du_probe answered $i of ${#names[@]} points"
}
read_points panel \
  main_size 313 185 find 180 10 replace 180 23 dir 176 45 filter_arrow 282 58 \
  start 31 97 exit 91 97 options 225 97 \
  list_first 100 112 list_from 8 112 list_to 304 184
read_points dialog \
  options_size 240 121 editor 138 10 pattern 166 28 add 121 46 ok 29 110

# --- xdotool helpers --------------------------------------------------------------
# The first shown window whose title matches TITLE (a regular expression), waited for.
window() {
  local id
  id=$(timeout "${2:-30}" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n1) || true
  [ -n "$id" ] || fail "no window titled $1 appeared"
  echo "$id"
}
no_window() { ! xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
# click WINDOW POINT [COUNT] [DX DY]: the left button at a named point of the window.
click() {
  local win=$1 point=${at[$2]} count=${3:-1} dx=${4:-0} dy=${5:-0}
  local x=${point% *} y=${point#* }
  xdotool mousemove --window "$win" --sync $((x + dx)) $((y + dy))
  xdotool click --repeat "$count" --delay 90 1
}
# fill WINDOW POINT TEXT: clicks into an edit field, selects its text and types over it.
fill() {
  click "$1" "$2"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 15 -- "$3"
}
# The dark pixels in the result list: grows with every line listed.
list_ink() {
  local win=$1 from=${at[list_from]} to=${at[list_to]}
  local x0=$((${from% *} + 4)) y0=$((${from#* } + 4)) x1=$((${to% *} - 4)) y1=$((${to#* } - 4))
  import -window "$win" "$work/shot.png" 2>/dev/null || { echo 0; return; }
  convert "$work/shot.png" -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" +repage -colorspace Gray \
    -threshold 50% -format '%[fx:round(w*h*(1-mean))]' info:
}
ink_above() { [ "$(list_ink "$1")" -gt "$2" ]; }
# How many windows of the program are shown.
program_windows() { xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | wc -l; }
more_windows_than() { [ "$(program_windows)" -gt "$1" ]; }
# Moves the pointer off the buttons, so that no button is drawn lit in a screenshot.
park() { xdotool mousemove --window "$1" --sync 2 2; }

# On two processors (see x_processors): the long run's files come a few at a time, and
# the list is seen to grow before Stop, with more than one job.
two_processors=$(x_processors 2)
start_program() {
  (cd "$work" && exec taskset -c "$two_processors" "$program" </dev/null >>"$work/program.log" 2>&1) &
  program_pid=$!
  pids+=("$program_pid")
  main=$(window '^Quillfen v1\.4d$')
  local size=${at[main_size]} width
  width=$(xdotool getwindowgeometry --shell "$main" | sed -n 's/^WIDTH=//p')
  # The frame's client is exactly the dialog: the probe must agree with the window.
  [ "$width" = "${size% *}" ] || fail "the main window is $width px wide, the dialog's 313 units are ${size% *} px"
}
exit_program() {
  click "$main" exit
  poll 30 "the program to end after Exit" eval '! kill -0 "$program_pid" 2>/dev/null'
  local status=0
  wait "$program_pid" || status=$?
  [ $status -eq 0 ] || fail "the program ended with status $status"
}
# Options opens only while no run is in progress: pressing it until the dialog comes
# is how a person waits for a run to end.
open_options() {
  local end=$((SECONDS + 60)) id=
  while [ -z "$id" ]; do
    [ $SECONDS -lt $end ] || fail "the Options dialog did not open within 60 s"
    click "$main" options
    id=$(timeout 1 xdotool search --sync --onlyvisible --name '^Options$' 2>/dev/null | head -n1) || true
  done
  options=$id
  local size=${at[options_size]} width
  width=$(xdotool getwindowgeometry --shell "$options" | sed -n 's/^WIDTH=//p')
  [ "$width" = "${size% *}" ] || fail "the Options dialog is $width px wide, its 240 units are ${size% *} px"
}
close_options_with_ok() {
  click "$options" ok
  poll 10 "the Options dialog to close" no_window '^Options$'
}
# start_run: presses Start and answers the question with OK.
start_run() {
  click "$main" start
  local box
  box=$(window '^Start !!!$' 15)
  # The question's own default button is OK; the key goes to the focused box.
  xdotool windowactivate --sync "$box" 2>/dev/null || true
  xdotool key --clearmodifiers Return
  poll 10 "the confirmation to close" no_window '^Start !!!$'
}
content_is() { cmp -s "$work/$1" <(printf "$2"); }
count_hits_replaced() {
  local n=0 f
  for f in "$work"/s/d*/hit.txt; do [ "$(cat "$f")" = "cherry pie" ] && n=$((n + 1)); done
  echo $n
}
replaced_at_least() { [ "$(count_hits_replaced)" -ge "$1" ]; }

# --- first start ------------------------------------------------------------------
step "first start, no settings file"
start_program

step "Options: the editor becomes the fake editor"
open_options
fill "$options" editor "$work/ed"
close_options_with_ok

step "find apple, replace with cherry, in $work/t"
park "$main"
empty_ink=$(list_ink "$main")
fill "$main" find apple
fill "$main" replace cherry
fill "$main" dir "$work/t"
start_run
all_replaced() { local f; for f in "${!expect[@]}"; do [[ $f == t/* ]] && ! content_is "$f" "${expect[$f]}" && return 1; done; return 0; }
poll 30 "every file of $work/t with the text to be rewritten" all_replaced
park "$main"
poll 15 "the list to show the files found" ink_above "$main" "$empty_ink"

step "double-click the first listed file"
click "$main" list_first 2 0 9
poll 15 "the editor to start" test -e "$work/editor.args"
cmp -s "$work/editor.args" <(printf '%s\0' "$work/t/a b.txt") ||
  fail "the editor got $(tr '\0' '|' <"$work/editor.args"), not the one path $work/t/a b.txt"

step "a long run over $work/s, stopped with Stop"
open_options  # also proves the first run is over
xdotool key --clearmodifiers Escape
poll 10 "the Options dialog to close on Escape" no_window '^Options$'
fill "$main" dir "$work/s"
start_run
poll 60 "the long run to rewrite its first files" replaced_at_least 1
park "$main"
poll 15 "the list to show the first files" ink_above "$main" "$empty_ink"
first_ink=$(list_ink "$main")
poll 60 "the list to grow while the run goes on" ink_above "$main" "$first_ink"
click "$main" start  # captioned Stop now
stopped_at=$(count_hits_replaced)

step "Options: add the pattern *.md; Ok; Exit"
open_options  # opens once the run has wound down
after_stop=$(count_hits_replaced)
fill "$options" pattern '*.md'
click "$options" add
close_options_with_ok
exit_program
[ "$after_stop" -lt "$long_dirs" ] || fail "Stop did not stop the run: all $long_dirs files were rewritten"
[ "$after_stop" -ge "$stopped_at" ] || fail "fewer files are rewritten after the run than before Stop"
step "the long run stopped with $after_stop of $long_dirs files rewritten"

settings=$XDG_CONFIG_HOME/Quillfen.ini
[ -f "$settings" ] || fail "Exit saved no settings file in $XDG_CONFIG_HOME"
for dir in "$prefix/bin" "$work"; do
  [ ! -e "$dir/Quillfen.ini" ] || fail "a settings file appeared in $dir"
done
# A new file: the section, then the editor, then the filters with the added pattern.
cmp -s "$settings" <(printf '[Init]\nNotePad=%s\nFilters=%s\n' "$work/ed" '*;*.txt;*.htm*;*.md;') ||
  fail "the saved settings are not the fake editor and the four patterns: $(od -c "$settings" | head -8)"
saved=$(cat "$settings")

# --- second start -----------------------------------------------------------------
step "second start: choose the kept pattern *.md and replace apple with plum in $work/u"
start_program
fill "$main" find apple
fill "$main" replace plum
fill "$main" dir "$work/u"
# The filter's list: "*", "*.txt", "*.htm*" and the kept "*.md", the last.
# The list pops up as a window of its own, without a title, that takes the keyboard.
windows_before=$(program_windows)
click "$main" filter_arrow
poll 10 "the filter's list to pop up" more_windows_than "$windows_before"
xdotool key --clearmodifiers End Return
poll 10 "the filter's list to close" eval '[ "$(program_windows)" -le "$windows_before" ]'
start_run
poll 30 "$work/u/n.md to be rewritten" content_is u/n.md 'plum\n'
open_options  # the run is over
xdotool key --clearmodifiers Escape
poll 10 "the Options dialog to close on Escape" no_window '^Options$'
exit_program
[ "$(cat "$settings")" = "$saved" ] || fail "the second session changed the settings: $(cat "$settings")"

# --- every file, byte for byte ----------------------------------------------------
step "checking every file"
for f in "${!expect[@]}"; do
  content_is "$f" "${expect[$f]}" || fail "$f holds $(od -c "$work/$f" | head -3)"
done
[ "$(cd "$work" && stamp "${untouched[@]}")" = "$before_untouched" ] ||
  fail "a file without the text, or one the walk passes over, was changed"
[ "$(cd "$work" && stamp s/d*/z*.bin)" = "$before_sparse" ] || fail "a large file without the text was changed"
[ "$(readlink "$work/t/link.txt")" = "../outside.txt" ] || fail "the link was replaced"
for f in "$work"/s/d*/hit.txt; do
  case $(cat "$f") in "apple pie" | "cherry pie") ;; *) fail "$f holds $(od -c "$f" | head -2)" ;; esac
done
[ "$(count_hits_replaced)" -eq "$after_stop" ] || fail "files of the stopped run changed after it ended"
# Nothing else exists: no work file left behind, nothing created in the trees.
actual=$(cd "$work" && find t u s outside.txt \( -type f -o -type l \) | LC_ALL=C sort)
wanted=$( (cd "$work" && printf '%s\n' "${!expect[@]}" "${untouched[@]}" t/link.txt s/d*/hit.txt s/d*/z*.bin) | LC_ALL=C sort -u)
[ "$actual" = "$wanted" ] || fail "the trees hold other files than they should: $(diff <(echo "$wanted") <(echo "$actual") || true)"
step "passed"
