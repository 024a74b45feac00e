#!/usr/bin/env bash
# Installs the build into a fresh temporary prefix and checks the tree a desktop
# expects: the programs, the desktop entry (valid by desktop-file-validate), the icon
# at every size as a PNG of that size and as SVG, the manual page, and that no test code
# went into an installed program.
#
#   check-install.sh BUILD_DIR [gui] [cli] [man]
# With QUILLFEN_TEST_PROGRAM naming a test program, the symbol check is first shown to
# find the test code in that program, so that a pattern that matches nothing is noticed.
# The words after BUILD_DIR name the parts this build has, so that a build without
# the window program is not asked for its files.
set -euo pipefail
build=$1
shift
has() { local w; for w in "${parts[@]}"; do [ "$w" = "$1" ] && return 0; done; return 1; }
parts=("$@")

prefix=$(mktemp -d "${TMPDIR:-/tmp}/quillfen-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() { echo "check-install: $*" >&2; failures=$((failures + 1)); }
expect_file() { [ -f "$prefix/$1" ] || fail "missing $1"; }

expected=()
if has gui; then
  expected+=(bin/quillfen share/applications/quillfen.desktop share/icons/hicolor/scalable/apps/quillfen.svg)
  for s in 16 32 48 256; do expected+=("share/icons/hicolor/${s}x${s}/apps/quillfen.png"); done
fi
if has cli; then expected+=(bin/quillfen-cli); fi
if has man; then expected+=(share/man/man1/quillfen-cli.1.gz); fi
[ ${#expected[@]} -gt 0 ] || { echo "check-install: this build installs nothing" >&2; exit 1; }
for f in "${expected[@]}"; do expect_file "$f"; done

# Nothing else lands in the prefix: a stray file here would end up in the package.
while IFS= read -r f; do
  rel=${f#"$prefix"/}
  found=0
  for e in "${expected[@]}"; do [ "$e" = "$rel" ] && found=1; done
  [ $found -eq 1 ] || fail "unexpected file installed: $rel"
done < <(find "$prefix" -type f -o -type l)

for p in bin/quillfen bin/quillfen-cli; do
  if [ -f "$prefix/$p" ] && [ ! -x "$prefix/$p" ]; then fail "$p is not executable"; fi
done

# Test code in a program users get: the window test harness, the test framework.
test_symbols='ForTests|TestHarness|FailingDialogHook|DescribeFrame|DescribeControl|SetDialogExecuteHandler|gtest|testing::'
symbols_of() {
  local s
  s=$(nm -C "$1" 2>/dev/null || true)
  [ -n "$s" ] || s=$(nm -C -D "$1" 2>/dev/null || true)
  printf '%s' "$s"
}
if [ -n "${QUILLFEN_TEST_PROGRAM:-}" ]; then
  grep -Eq "$test_symbols" <<<"$(symbols_of "$QUILLFEN_TEST_PROGRAM")" ||
    fail "the test symbol check finds nothing in the test program $QUILLFEN_TEST_PROGRAM"
fi
for p in bin/quillfen bin/quillfen-cli; do
  [ -f "$prefix/$p" ] || continue
  symbols=$(symbols_of "$prefix/$p")
  if [ -z "$symbols" ]; then fail "$p: no symbols to check"; continue; fi
  found=$(grep -E "$test_symbols" <<<"$symbols" | head -n 5 || true)
  [ -z "$found" ] || fail "$p holds test code: $found"
done

if has gui; then
  desktop-file-validate "$prefix/share/applications/quillfen.desktop" || fail "desktop-file-validate refused quillfen.desktop"
  # The entry must start the installed program by name and show the installed icon.
  grep -qx 'Exec=quillfen' "$prefix/share/applications/quillfen.desktop" || fail "the desktop entry does not run quillfen"
  grep -qx 'Icon=quillfen' "$prefix/share/applications/quillfen.desktop" || fail "the desktop entry does not name the icon quillfen"
  for s in 16 32 48 256; do
    png="$prefix/share/icons/hicolor/${s}x${s}/apps/quillfen.png"
    [ -f "$png" ] || continue
    info=$(file -b "$png")
    case $info in
      "PNG image data, $s x $s,"*) ;;
      *) fail "${s}x${s}/apps/quillfen.png is not a $s x $s PNG: $info" ;;
    esac
  done
  svg="$prefix/share/icons/hicolor/scalable/apps/quillfen.svg"
  if [ -f "$svg" ] && ! grep -q '<svg' "$svg"; then fail "scalable/apps/quillfen.svg is not an SVG"; fi
fi

if has man && [ -f "$prefix/share/man/man1/quillfen-cli.1.gz" ]; then
  # man's own checker: a page that does not format is reported on standard error.
  if command -v man >/dev/null 2>&1; then
    errors=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/quillfen-cli.1.gz" 2>&1 >/dev/null || true)
    [ -z "$errors" ] || fail "the manual page does not format cleanly: $errors"
  fi
fi

[ $failures -eq 0 ] || exit 1
echo "check-install: ${#expected[@]} files in place"
