# Sourced by the window tests' scripts: an X server of their own (Xvfb), a window
# manager (openbox) when asked, and the environment the program starts in.
#
#   x_session_start [--wm]  starts the server (and the window manager), exports DISPLAY,
#                           and returns once they serve; non-zero if they do not
#   x_session_stop          ends what x_session_start started
#   x_program_env DIR       a HOME, a settings directory and an undo journal of their
#                           own under DIR (DIR/home, DIR/config, DIR/state), no
#                           desktop services (no session bus either)
#   x_main_window           waits for the program's main window to show, activates it
#                           (waits until it is active) and prints its id; non-zero if
#                           it does not appear or never becomes active
#   x_window_named RE S [--onlyvisible]
#                           prints the id of a window whose name matches RE once one
#                           shows, at most S seconds; non-zero if none does
#
# For the scripts that drive the program (set -e):
#   x_script_begin          a working folder $work (with x_program_env), $pid for the
#                           program the script starts, both cleaned up at exit, and
#                           fail MESSAGE, which ends the script
#   x_recording_editor      $work/editor: a stand-in editor that writes each path it
#                           is given as a line of $work/opened (x_opened prints them)
#   x_wait_opened N         until the editor was started N times (at most 20 s)
#   x_activate W [S]        until W is the active window (at most S seconds, 30 unless
#                           told); non-zero if it never is
#   x_confirm_start [WHY]   answers OK to Start's question once it has the focus; fails
#                           with WHY when no question shows within 30 s
#   x_run_ended N           until N runs that changed files have ended (each leaves a
#                           summary in its undo journal), at most 60 s; fails if not
#   x_program_ends S WHY    the program ($pid) ends within S seconds (else fails with
#                           WHY) and with status 0
#   x_windows               prints the windows shown and the focus, for a failure's
#                           message; fail and any command that ends the script under
#                           set -e print it, with the command and its line
x_session_pids=()
x_session_fdfile=

# x_session_wait SECONDS COMMAND...: runs COMMAND until it succeeds, at most SECONDS.
x_session_wait() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
}

x_session_wm_ready() {
  local desktop
  desktop=$(xdotool get_desktop 2>/dev/null) && [[ $desktop =~ ^[0-9]+$ ]]
}

x_session_start() {
  local wm=0
  [ "${1:-}" = "--wm" ] && wm=1
  unset DISPLAY WAYLAND_DISPLAY
  x_session_fdfile=$(mktemp)
  # The server writes its display number once it accepts connections.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$x_session_fdfile" </dev/null \
    >/dev/null 2>&1 &
  x_session_pids+=($!)
  if ! x_session_wait 30 test -s "$x_session_fdfile"; then
    echo "x-session: Xvfb gave no display" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$x_session_fdfile")"
  if [ $wm = 1 ]; then
    # openbox is ready once it tells the desktop the pointer is on. On a loaded machine
    # it has been seen not to get there at all, so one that ended or stayed silent is
    # started again; what it said last is shown when it never does.
    local attempt wm_pid wm_log
    wm_log=$(mktemp)
    for attempt in 1 2 3; do
      openbox --sm-disable </dev/null >"$wm_log" 2>&1 &
      wm_pid=$!
      if x_session_wait 20 x_session_wm_up "$wm_pid"; then
        if x_session_wm_ready; then
          x_session_pids+=("$wm_pid")
          rm -f "$wm_log"
          return 0
        fi
      fi
      kill "$wm_pid" 2>/dev/null || true
      wait "$wm_pid" 2>/dev/null || true
    done
    echo "x-session: openbox did not manage the screen after 3 starts; it said:" >&2
    cat "$wm_log" >&2
    rm -f "$wm_log"
    return 1
  fi
}

# x_session_wm_up PID: the window manager is ready, or it has ended (then the wait ends
# early so that it can be started again).
x_session_wm_up() {
  x_session_wm_ready || ! kill -0 "$1" 2>/dev/null
}

x_session_stop() {
  local i
  # The window manager before the server it is a client of.
  for ((i = ${#x_session_pids[@]} - 1; i >= 0; i--)); do
    kill "${x_session_pids[$i]}" 2>/dev/null || true
    wait "${x_session_pids[$i]}" 2>/dev/null || true
  done
  x_session_pids=()
  [ -z "$x_session_fdfile" ] || rm -f "$x_session_fdfile"
  x_session_fdfile=
}

# x_processors N: the first N processors this shell may run on, for `taskset -c`. The
# window's runs take one job per processor the program may use: on a few, a run over a
# script's tree lasts as long on a machine of any size, long enough to be stopped or
# watched.
x_processors() {
  python3 -c 'import os, sys; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])))' "$1"
}
x_program_env() {
  mkdir -p "$1/home" "$1/config"
  export HOME=$1/home XDG_CONFIG_HOME=$1/config XDG_STATE_HOME=$1/state GSETTINGS_BACKEND=memory \
    NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=$1/no-bus
}

x_window_named() {
  local end=$((SECONDS + $2)) found
  while :; do
    # A window that goes while the search walks the tree (a box just closed) makes
    # xdotool fail with BadWindow: then it is asked again.
    found=$(xdotool search ${3:-} --name "$1" 2>/dev/null | head -n1) || true
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# x_activate WINDOW [S]: asks the window manager to activate WINDOW until it is the
# active window, at most S seconds (30 unless told); non-zero if it never is or is gone.
# (xdotool's own --sync exits 0 whether or not its wait saw the window active, and a
# window the window manager has not mapped yet is not activated.)
x_activate() {
  local end=$((SECONDS + ${2:-30}))
  until [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; do
    [ $SECONDS -lt $end ] || return 1
    xdotool windowactivate "$1" 2>/dev/null || return 1
    sleep 0.1
  done
}

x_main_window() {
  local window
  # Shown, not only created: the window manager activates a mapped window only.
  window=$(x_window_named '^Quillfen v1\.4d$' 30 --onlyvisible) || return 1
  x_activate "$window" || return 1
  echo "$window"
}

# x_windows: what is on the screen, for a failure's message: each visible window with a
# name, and which one has the focus.
x_windows() {
  local w focus
  focus=$(xdotool getwindowfocus 2>/dev/null) || focus=none
  echo "  windows shown:"
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo "    $w '$(xdotool getwindowname "$w" 2>/dev/null)'$([ "$w" = "$focus" ] && echo ' (focus)')"
  done
  echo "  focus: $focus '$(xdotool getwindowname "$focus" 2>/dev/null)'"
}

# x_failed STATUS LINE COMMAND: a command that set -e would end the script on quietly
# says which it was, where, and what the screen showed (once: a command substitution
# that fails is told by the line that holds it).
x_failed() {
  [ "$BASH_SUBSHELL" -eq 0 ] || return 0
  echo "FAIL: $(basename "$0"):$2: '$3' ended with status $1" >&2
  x_windows >&2
}

x_script_begin() {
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
}

x_recording_editor() {
  cat >"$work/editor" <<EDITOR
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
EDITOR
  chmod +x "$work/editor"
}

x_opened() { cat "$work/opened" 2>/dev/null || true; }

x_wait_opened() {
  local end=$((SECONDS + 20))
  until [ "$(x_opened | wc -l)" -ge "$1" ]; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

x_confirm_start() {
  local box
  box=$(x_window_named '^Start !!!$' 30 --onlyvisible) || fail "${1:-no confirmation box}"
  # A Return that reaches the main window instead is lost: the box must have the focus.
  x_activate "$box" || fail "Start's question did not take the focus"
  xdotool key Return # OK
}

x_run_ended() {
  local end=$((SECONDS + 60))
  until [ "$({ find "$work/state" -name .summary 2>/dev/null || true; } | wc -l)" -ge "$1" ]; do
    [ $SECONDS -lt $end ] || fail "run $1 did not end within 60 s"
    sleep 0.1
  done
}

x_program_ends() {
  local end=$((SECONDS + $1))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $end ]; do
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "$2"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}
