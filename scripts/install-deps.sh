#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Quillfen need
# (appstream, zsh and fish check the installed AppStream entry and completions;
# dbus-daemon gives the window tests a session bus of their own, man-db checks the
# manual pages).
# Installs only what is missing, so a second run costs a second; works as root or
# as a user with sudo, and never asks a question.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev libgtk-3-dev
  xvfb xauth xdotool x11-apps x11-utils imagemagick openbox
  clang libclang-rt-14-dev
  strace util-linux git
  desktop-file-utils dpkg-dev file
  appstream zsh fish
  dbus-daemon man-db
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(hyperfine ripgrep sd linux-source-6.1 xz-utils time)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: these packages are missing and there is no sudo to install them: ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
