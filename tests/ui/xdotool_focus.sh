#!/usr/bin/env bash
# The window takes the keyboard focus when it opens, under a window manager, without
# anybody activating it: the first keys typed after the start reach the dialog (Alt+F,
# a find text, Enter asks Start's question). Once as a desktop menu starts it (a startup
# notification id in DESKTOP_STARTUP_ID, as StartupNotify=true asks the launcher to give;
# the window's client leader carries it as _NET_STARTUP_ID, which the window manager
# reads), once as a terminal starts it. Its WM_CLASS is the desktop entry's StartupWMClass.
#   xdotool_focus.sh path/to/quillfen path/to/quillfen.desktop
set -euo pipefail
source "$(dirname "$0")/../window_support/x-session.sh"
program=$1
entry=$2
x_script_begin
mkdir -p "$work/tree"
printf 'a needle\n' >"$work/tree/a.txt"
cd "$work/tree"

wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wm_class" ] || fail "the desktop entry names no StartupWMClass"
grep -qx 'StartupNotify=true' "$entry" || fail "the desktop entry does not ask for startup notification"

for how in menu terminal; do
  if [ $how = menu ]; then
    # What a launcher gives: a unique id ending with the X time of the click.
    id="quillfen-test-$$-0_TIME$(date +%s)"
    DESKTOP_STARTUP_ID=$id "$program" </dev/null &
  else
    "$program" </dev/null &
  fi
  pid=$!
  window=$(x_window_named '^Quillfen v1\.4d$' 30 --onlyvisible) || fail "$how: the main window did not appear"
  focused=
  for _ in $(seq 1 200); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ] && { focused=1; break; }
    # GTK focuses a child window of the frame at times: its frame is what counts.
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ] && { focused=1; break; }
    sleep 0.1
  done
  [ -n "$focused" ] || fail "$how: the window did not take the keyboard focus (focus: $(xdotool getwindowfocus))"
  class=$(xprop -id "$window" WM_CLASS)
  [ "$class" = "WM_CLASS(STRING) = \"quillfen\", \"$wm_class\"" ] ||
    fail "$how: WM_CLASS is $class, the desktop entry says $wm_class"
  if [ $how = menu ]; then
    leader=$(xprop -id "$window" WM_CLIENT_LEADER | sed -n 's/.*window id # //p')
    [ -n "$leader" ] || fail "menu: the window names no client leader"
    startup=$(xprop -id "$leader" _NET_STARTUP_ID)
    [ "$startup" = "_NET_STARTUP_ID(UTF8_STRING) = \"$id\"" ] || fail "menu: the client leader carries $startup"
  fi
  # The very first keys, with no activation of ours.
  xdotool key --clearmodifiers alt+f
  xdotool type --delay 10 needle
  xdotool key Return
  box=$(x_window_named '^Start !!!$' 30 --onlyvisible) || fail "$how: the first keys did not reach the dialog (no question from Start)"
  x_activate "$box" || fail "$how: Start's question did not take the focus"
  xdotool key Escape # no run
  for _ in $(seq 1 300); do
    xdotool search --name '^Start !!!$' >/dev/null 2>&1 || break
    sleep 0.1
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
done
echo "focus: ok"
