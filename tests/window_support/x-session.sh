# Sourced by the window tests' scripts: an X server of their own (Xvfb), a window
# manager (openbox) when asked, and the environment the program starts in.
#
#   x_session_start [--wm]  starts the server (and the window manager), exports DISPLAY,
#                           and returns once they serve; non-zero if they do not
#   x_session_stop          ends what x_session_start started
#   x_program_env DIR       a HOME, a settings directory and an undo journal of their
#                           own under DIR (DIR/home, DIR/config, DIR/state), no
#                           desktop services (no session bus either)
#   x_main_window           waits for the program's main window, activates it and
#                           prints its id; non-zero if it does not appear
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
#   x_wait_opened N         until the editor was started N times (at most 5 s)
#   x_confirm_start [WHY]   answers OK to Start's question; fails with WHY when no
#                           question comes within 10 s
#   x_program_ends S WHY    the program ($pid) ends within S seconds (else fails with
#                           WHY) and with status 0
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

x_main_window() {
  local window
  window=$(x_window_named '^Quillfen v1\.4d$' 20) || return 1
  xdotool windowactivate --sync "$window"
  sleep 0.3
  echo "$window"
}

x_script_begin() {
  work=$(mktemp -d)
  pid=
  trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; } || true; rm -rf "$work"' EXIT
  fail() { echo "FAIL: $*" >&2; exit 1; }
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
  local _
  for _ in $(seq 1 50); do
    [ "$(x_opened | wc -l)" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

x_confirm_start() {
  local box
  box=$(x_window_named '^Start !!!$' 10) || fail "${1:-no confirmation box}"
  xdotool windowactivate --sync "$box" 2>/dev/null || true
  xdotool key Return # OK
}

x_program_ends() {
  local _
  for _ in $(seq 1 $(($1 * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "$2"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}
