#!/usr/bin/env bash
# The installed window program's command line, where no window opens: --help and
# --version on standard output with status 0; a wrong use gets one line on standard
# error and status 2; without a display (none named, or one that cannot be opened) one
# line that names quillfen-cli, status 1, and nothing from the window system.
#   installed_command_line.sh BUILD_DIR
set -uo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quillfen-installed.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "install failed" >&2; exit 1; }
program=$prefix/bin/quillfen
[ -x "$program" ] || { echo "no installed $program" >&2; exit 1; }
: >"$prefix/a-file"

failures=0
# name, expected status, expected stdout lines ("" for any non-zero count), stderr rule
# (empty, or a text the one stderr line must hold), environment mode, arguments...
check() {
  local name=$1 status=$2 outlines=$3 errtext=$4 mode=$5
  shift 5
  local out=$prefix/out err=$prefix/err rc
  case $mode in
    display) "$program" "$@" >"$out" 2>"$err" </dev/null ;;
    none) env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$@" >"$out" 2>"$err" </dev/null ;;
    bad) env -u WAYLAND_DISPLAY DISPLAY=:4711 "$program" "$@" >"$out" 2>"$err" </dev/null ;;
    badwayland) env -u DISPLAY WAYLAND_DISPLAY=quillfen-no-such-socket "$program" "$@" >"$out" 2>"$err" </dev/null ;;
  esac
  rc=$?
  local lines errlines
  lines=$(wc -l <"$out")
  errlines=$(wc -l <"$err")
  if [ "$rc" -ne "$status" ]; then echo "$name: status $rc, not $status" >&2; failures=$((failures + 1)); fi
  if [ "$outlines" = "+" ]; then
    [ "$lines" -gt 0 ] || { echo "$name: nothing on standard output" >&2; failures=$((failures + 1)); }
  elif [ "$lines" -ne "$outlines" ]; then
    echo "$name: $lines lines on standard output, not $outlines" >&2; failures=$((failures + 1))
  fi
  if [ -z "$errtext" ]; then
    [ "$errlines" -eq 0 ] || { echo "$name: standard error: $(cat "$err")" >&2; failures=$((failures + 1)); }
  else
    if [ "$errlines" -ne 1 ] || ! grep -qF -- "$errtext" "$err"; then
      echo "$name: standard error is not one line with \"$errtext\": $(cat "$err")" >&2
      failures=$((failures + 1))
    fi
  fi
}

check "--help" 0 + "" none --help
check "-h" 0 + "" none -h
check "--version" 0 5 "" none --version
# The version, then the copyright and the licence as GNU programs give them.
head -n1 <("$program" --version) | grep -qx "quillfen [0-9]*\.[0-9]*\.[0-9]*" || { echo "--version: $("$program" --version)" >&2; failures=$((failures + 1)); }
sed -n 2,3p <("$program" --version) | diff - <(printf 'Copyright (C) 2026 the Quillfen developers\nLicense MIT: <https://opensource.org/licenses/MIT>.\n') >/dev/null || { echo "--version has no copyright and licence lines: $("$program" --version)" >&2; failures=$((failures + 1)); }
grep -q "^Usage: quillfen \[DIR\]" <("$program" --help) || { echo "--help has no usage line" >&2; failures=$((failures + 1)); }
check "unknown option" 2 0 "unknown option '--frobnicate'" display --frobnicate
check "unknown option, no display" 2 0 "unknown option '-z'" none -z
check "two directories" 2 0 "one starting directory at most" display / /tmp
check "a file" 2 0 "is not a directory" display "$prefix/a-file"
check "missing" 2 0 "is not a directory" none "$prefix/missing"
for mode in none bad badwayland; do
  check "no display ($mode)" 1 0 "quillfen-cli" $mode
  check "no display ($mode), with DIR" 1 0 "quillfen-cli" $mode "$prefix"
  # Nothing from the window system: no warning, no assertion, no trap.
  if grep -Eqi "gtk|gdk|critical|assert" "$prefix/err"; then
    echo "no display ($mode): the window system spoke: $(cat "$prefix/err")" >&2; failures=$((failures + 1))
  fi
done

[ $failures -eq 0 ] || exit 1
echo "installed command line: all checks passed"
