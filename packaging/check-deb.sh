#!/usr/bin/env bash
# Builds the Debian package from a release build, checks it with lintian (no error and
# no warning may remain), installs it on this machine with apt-get (as a person would),
# validates the installed desktop entry and AppStream entry (pedantic), checks that the
# installed catalogs are found, runs both programs, and
# removes it again together with every package apt-get pulled in for it. Needs root;
# changes the machine while it runs, so it is not part of scripts/test.sh. lintian and
# appstreamcli are installed from Debian's archive when missing, and stay.
#
#   packaging/check-deb.sh [BUILD_DIR]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ "$(id -u)" -eq 0 ] || { echo "check-deb: run me as root" >&2; exit 1; }
if dpkg-query -W -f='${Status}' quillfen 2>/dev/null | grep -q "install ok installed"; then
  echo "check-deb: quillfen is already installed; remove it first" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
tools=()
command -v lintian >/dev/null 2>&1 || tools+=(lintian)
command -v appstreamcli >/dev/null 2>&1 || tools+=(appstream)
if [ ${#tools[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${tools[@]}" </dev/null
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/quillfen_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/quillfen_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# Informational tags are shown but do not fail: "occured" is in texts the program
# must show exactly as they are, and CPack's strip keeps the .comment section.
echo "check-deb: lintian:"
lintian --info --display-info --fail-on error,warning "$deb"
echo "check-deb: lintian found no error and no warning"

log_lines=$(wc -l </var/log/apt/history.log)
remove() {
  # Remove quillfen, then exactly the packages that came in automatically with it.
  apt-get remove -y quillfen </dev/null >/dev/null
  local pulled
  pulled=$(tail -n +"$((log_lines + 1))" /var/log/apt/history.log | grep '^Install:' | sed 's/^Install: //; s/), /)\n/g' |
    grep 'automatic)' | sed 's/^ *//; s/:[a-z0-9]* .*//' || true)
  if [ -n "$pulled" ]; then
    # shellcheck disable=SC2086
    apt-get remove -y $pulled </dev/null >/dev/null
  fi
  echo "check-deb: removed quillfen${pulled:+ and $(echo $pulled | wc -w) packages it pulled in}"
}
apt-get install -y "./$deb" </dev/null
trap remove EXIT

echo "check-deb: quillfen-cli --version:"
/usr/bin/quillfen-cli --version
desktop-file-validate /usr/share/applications/quillfen.desktop
appstreamcli validate --pedantic --no-net /usr/share/metainfo/io.github.quillfen.Quillfen.metainfo.xml
# The installed catalogs: quillfen-cli's refusal of a missing find text in French.
said=$(env -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 LANGUAGE=fr /usr/bin/quillfen-cli -o '' 2>&1 || true)
if [ "$said" != "Vous devez indiquer un texte à chercher." ]; then
  echo "check-deb: the installed quillfen-cli does not speak French: $said" >&2
  exit 1
fi
echo "check-deb: quillfen-cli speaks French with LANGUAGE=fr"
# The window program must come up and stay up: it is still running after two seconds.
status=0
xvfb-run -a -s "-screen 0 1024x768x24" timeout 2 /usr/bin/quillfen </dev/null || status=$?
if [ "$status" -ne 124 ]; then
  echo "check-deb: quillfen ended with status $status within two seconds" >&2
  exit 1
fi
echo "check-deb: quillfen ran for two seconds under Xvfb"
