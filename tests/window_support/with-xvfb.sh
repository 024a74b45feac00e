#!/usr/bin/env bash
# Runs a command on a virtual X server of its own, so that window tests need no screen
# and can run side by side. With --wm, openbox manages the windows (decorations, focus,
# native modal boxes).
#   with-xvfb.sh [--wm] command [args...]
set -euo pipefail
# shellcheck source=x-session.sh
source "$(dirname "$0")/x-session.sh"
wm=
if [ "${1:-}" = "--wm" ]; then wm=--wm; shift; fi

trap x_session_stop EXIT
x_session_start $wm || exit 1

set +e
"$@"
status=$?
set -e
exit $status
