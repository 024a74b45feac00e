#!/usr/bin/env bash
# Installs whatever is missing, builds Quillfen (release) and starts the window program.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "start: no display (DISPLAY and WAYLAND_DISPLAY are unset): run 'xvfb-run bash scripts/start.sh' for a virtual one, or use build/release/cli/quillfen-cli without windows" >&2
  exit 1
fi

scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target quillfen
exec build/release/ui/quillfen
