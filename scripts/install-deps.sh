#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Quillfen need
# (appstream, zsh and fish check the installed AppStream entry and completions; gettext
# builds the message catalogs; wx3.2-i18n holds wxWidgets' own translations; locales
# makes the fr_FR.UTF-8 locale the translation tests use; dbus-daemon gives the window
# tests a session bus of their own, man-db checks the manual pages; libgit2-dev gives
# the engine git's own ignore rules).
# Installs only what is missing, so a second run costs a second; works as root or
# as a user with sudo, and never asks a question.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev libgtk-3-dev
  libgit2-dev
  xvfb xauth xdotool x11-apps x11-utils imagemagick openbox
  clang libclang-rt-14-dev
  strace util-linux git
  desktop-file-utils dpkg-dev file
  appstream zsh fish
  gettext locales wx3.2-i18n
  libpcre2-dev
  dbus-daemon man-db
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(hyperfine ripgrep sd linux-source-6.1 xz-utils time bc)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The French locale the translation tests start the programs in (LANG=fr_FR.UTF-8),
# generated once, as root or through sudo, after the locales package is there.
ensure_french_locale() {
  locale -a 2>/dev/null | grep -qix 'fr_FR.utf-\?8' && return 0
  echo "install-deps: generating the locale fr_FR.UTF-8" >&2
  "${as_root[@]}" localedef -i fr_FR -c -f UTF-8 -A /usr/share/locale/locale.alias fr_FR.UTF-8
}

if [ ${#missing[@]} -eq 0 ]; then
  if locale -a 2>/dev/null | grep -qix 'fr_FR.utf-\?8'; then exit 0; fi
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: these packages (or the locale fr_FR.UTF-8) are missing and there is no sudo to install them: ${missing[*]}" >&2
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
ensure_french_locale
