# Sourced by the window tests' scripts: an X server of their own (Xvfb), a window
# manager (openbox) when asked, and the environment the program starts in.
#
#   x_session_start [--wm]  starts the server (and the window manager), exports DISPLAY,
#                           and returns once they serve; non-zero if they do not
#   x_session_stop          ends what x_session_start started
#   x_program_env DIR       a HOME, a settings directory and an undo journal of their
#                           own under DIR (DIR/home, DIR/config, DIR/state), no
#                           desktop services
#   x_main_window           waits for the program's main window, activates it and
#                           prints its id; non-zero if it does not appear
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

x_program_env() {
  mkdir -p "$1/home" "$1/config"
  export HOME=$1/home XDG_CONFIG_HOME=$1/config XDG_STATE_HOME=$1/state GSETTINGS_BACKEND=memory \
    NO_AT_BRIDGE=1
}

x_main_window() {
  local window
  window=$(timeout 20 xdotool search --sync --name '^Quillfen v1\.4d$' | head -n1) || true
  [ -n "$window" ] || return 1
  xdotool windowactivate --sync "$window"
  sleep 0.3
  echo "$window"
}
