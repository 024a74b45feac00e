#!/usr/bin/env bash
# Installs the build into a fresh temporary prefix and checks the tree a desktop
# expects: the programs, the desktop entry (valid by desktop-file-validate), the icon
# at every size as a PNG of that size and as SVG, the AppStream entry (valid by
# appstreamcli), the manual pages, the shell completions of quillfen-cli (each knows
# every option --help lists, and bash and fish complete with them), the licence and
# changelog a package carries, all naming the build's version, the hardening of the
# installed programs, and that no test code went into an installed program.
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

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "check-install: no project version in $build/CMakeCache.txt" >&2; exit 1; }

metainfo=share/metainfo/io.github.quillfen.Quillfen.metainfo.xml
bash_completion=share/bash-completion/completions/quillfen-cli
zsh_completion=share/zsh/vendor-completions/_quillfen-cli
fish_completion=share/fish/vendor_completions.d/quillfen-cli.fish
expected=(share/doc/quillfen/copyright share/doc/quillfen/changelog.gz)
if has gui; then
  expected+=(bin/quillfen share/applications/quillfen.desktop share/icons/hicolor/scalable/apps/quillfen.svg)
  expected+=("$metainfo" share/man/man1/quillfen.1.gz)
  for s in 16 32 48 256; do expected+=("share/icons/hicolor/${s}x${s}/apps/quillfen.png"); done
fi
if has cli; then expected+=(bin/quillfen-cli "$bash_completion" "$zsh_completion" "$fish_completion"); fi
# The compiled catalog of each language po/LINGUAS names.
root=$(cd "$(dirname "$0")/../.." && pwd)
mapfile -t languages < <(grep -v '^#' "$root/po/LINGUAS" | grep -v '^$')
[ ${#languages[@]} -gt 0 ] || fail "po/LINGUAS names no language"
for l in "${languages[@]}"; do expected+=("share/locale/$l/LC_MESSAGES/quillfen.mo"); done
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

# Hardening of the installed programs: position-independent, relocations read-only
# and bound at start (full RELRO), the stack protector, and in an optimised build
# without sanitizers the checked forms of the C library's calls.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
sanitized=$(sed -n 's/^QUILLFEN_\(SANITIZE\|FUZZ\):BOOL=\(ON\|TRUE\|1\)$/yes/p' "$build/CMakeCache.txt")
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
for p in bin/quillfen bin/quillfen-cli; do
  [ -f "$prefix/$p" ] || continue
  elf="$prefix/$p"
  readelf -hW "$elf" | grep -q 'Type: *DYN' || fail "$p is not a position-independent executable"
  readelf -dW "$elf" | grep -q 'FLAGS_1.*PIE' || fail "$p is not marked PIE"
  readelf -dW "$elf" | grep -q '(FLAGS).*BIND_NOW' || fail "$p is not linked with -z now"
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "$p has no RELRO segment"
  readelf -dW "$elf" | grep -q 'R\(UN\)\?PATH' && fail "$p carries an rpath"
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$p is built without the stack protector"
  case $build_type in
    Release | RelWithDebInfo | MinSizeRel)
      # Built by gcc, both programs call at least one checked function (snprintf into
      # a buffer of known size); clang settles the same calls at compile time where it
      # can, so there the symbols prove nothing.
      if [ -z "$sanitized" ] && [[ ${compiler##*/} != clang* ]]; then
        grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "$p is built without _FORTIFY_SOURCE"
      fi
      ;;
  esac
done

if has gui; then
  desktop-file-validate "$prefix/share/applications/quillfen.desktop" || fail "desktop-file-validate refused quillfen.desktop"
  # The entry must start the installed program by name and show the installed icon.
  # A file manager passes the folder to open through %f.
  grep -qx 'Exec=quillfen %f' "$prefix/share/applications/quillfen.desktop" || fail "the desktop entry does not run quillfen %f"
  grep -qx 'MimeType=inode/directory;' "$prefix/share/applications/quillfen.desktop" ||
    fail "the desktop entry is not offered for folders (MimeType=inode/directory;)"
  grep -qx 'Icon=quillfen' "$prefix/share/applications/quillfen.desktop" || fail "the desktop entry does not name the icon quillfen"
  # Each language's texts, from its catalog.
  for l in "${languages[@]}"; do
    for key in Name GenericName Comment Keywords; do
      grep -q "^$key\[$l\]=." "$prefix/share/applications/quillfen.desktop" ||
        fail "the desktop entry has no $key[$l]"
    done
  done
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

# The pages of this release: each names the build's version in its header.
for page in quillfen.1.gz quillfen-cli.1.gz; do
  gz="$prefix/share/man/man1/$page"
  [ -f "$gz" ] || continue
  if [ "$page" = quillfen.1.gz ]; then
    errors=$(MANWIDTH=80 man --warnings -l "$gz" 2>&1 >/dev/null || true)
    [ -z "$errors" ] || fail "the manual page quillfen.1 does not format cleanly: $errors"
  fi
  th=$(gzip -dc "$gz" | grep -m1 '^\.TH' || true)
  case $th in
    *"\"Quillfen $version\""*) ;;
    *) fail "$page is not the page of Quillfen $version: $th" ;;
  esac
  # FILES (the settings' lookup, the journal) and ENVIRONMENT, and each page names the
  # other under SEE ALSO.
  source_text=$(gzip -dc "$gz")
  section() { sed -n "/^\.SH $1\$/,/^\.SH /p" <<<"$source_text"; }
  files=$(section FILES)
  grep -q 'Quillfen\.ini' <<<"$files" && grep -q 'PATH' <<<"$files" ||
    fail "$page: FILES does not tell where Quillfen.ini is looked for"
  grep -q 'quillfen/runs/' <<<"$files" || fail "$page: FILES does not name the journal's folder"
  for variable in XDG_CONFIG_HOME XDG_STATE_HOME LANG; do
    grep -q "^\.B.* $variable\b\|^\.B $variable\b" <<<"$(section ENVIRONMENT)" ||
      fail "$page: ENVIRONMENT does not name $variable"
  done
  other=$([ "$page" = quillfen.1.gz ] && echo 'quillfen\\-cli (1)' || echo 'quillfen (1)')
  grep -q "^\.BR $other" <<<"$(section 'SEE ALSO')" || fail "$page: SEE ALSO does not name $other"
done

if has gui && [ -f "$prefix/$metainfo" ]; then
  # Without the network: the screenshot's address is checked for its form only.
  if command -v appstreamcli >/dev/null 2>&1; then
    appstreamcli validate --no-net "$prefix/$metainfo" >/dev/null ||
      fail "appstreamcli validate refused the AppStream entry: $(appstreamcli validate --no-net "$prefix/$metainfo" 2>&1)"
    # --pedantic: nothing beyond the one hint the entry's id has always drawn (a
    # reverse-DNS id with the program's capital, as the desktop-id rules allow).
    pedantic=$(appstreamcli validate --pedantic --no-net "$prefix/$metainfo" 2>&1 |
      grep -E '^[EWIP]: ' | grep -v 'cid-contains-uppercase-letter' || true)
    [ -z "$pedantic" ] || fail "appstreamcli validate --pedantic finds: $pedantic"
  else
    fail "appstreamcli is not installed (scripts/install-deps.sh installs it)"
  fi
  for l in "${languages[@]}"; do
    for element in summary p caption; do
      grep -q "<$element xml:lang=\"$l\">" "$prefix/$metainfo" ||
        fail "the AppStream entry has no $element in $l"
    done
  done
  launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$prefix/$metainfo")
  [ -n "$launchable" ] && [ -f "$prefix/share/applications/$launchable" ] ||
    fail "the AppStream entry launches '$launchable', which is not an installed desktop entry"
  newest=$(grep -m1 -o '<release version="[^"]*" date="[0-9-]*"' "$prefix/$metainfo" || true)
  case $newest in
    "<release version=\"$version\" date="*) ;;
    *) fail "the AppStream entry's newest release is not $version with a date: ${newest:-none}" ;;
  esac
fi

# The package's licence is the project's: the text of LICENSE, word for word, in the
# machine-readable copyright file; and the changelog's newest entry is this version.
copyright="$prefix/share/doc/quillfen/copyright"
if [ -f "$copyright" ]; then
  head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
  root=$(cd "$(dirname "$0")/../.." && pwd)
  licence=$(sed -n '/^ Permission is hereby granted/,$p' "$copyright" | sed 's/^ \.$//; s/^ //')
  expected_licence=$(sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE")
  [ -n "$licence" ] && [ "$licence" = "$expected_licence" ] ||
    fail "the copyright file's MIT licence is not the text of LICENSE"
  grep -q '^Copyright (c) 2026 the Quillfen developers$' "$root/LICENSE" || fail "LICENSE does not name the Quillfen developers"
fi
changelog="$prefix/share/doc/quillfen/changelog.gz"
if [ -f "$changelog" ]; then
  top=$(gzip -dc "$changelog" | dpkg-parsechangelog -l - -S Version 2>&1) ||
    fail "the changelog does not parse: $top"
  [ "$top" = "$version" ] || fail "the changelog's newest entry is $top, not $version"
fi

# The installed programs find the catalogs of their own tree, wherever the prefix is: the
# refusal of a missing find text in French, once through LANGUAGE over C.UTF-8 (which
# needs no generated locale).
if has cli && [ -x "$prefix/bin/quillfen-cli" ] && grep -qx fr "$root/po/LINGUAS"; then
  said=$(cd "$prefix" && env -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 LANGUAGE=fr "$prefix/bin/quillfen-cli" -o '' 2>&1 || true)
  [ "$said" = "Vous devez indiquer un texte à chercher." ] ||
    fail "the installed quillfen-cli does not speak French with LANGUAGE=fr: $said"
  said=$(cd "$prefix" && env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=C "$prefix/bin/quillfen-cli" -o '' 2>&1 || true)
  [ "$said" = "You must precise a Find text." ] ||
    fail "the installed quillfen-cli does not keep its English texts in the C locale: $said"
fi

# Completions: every option --help lists is known to each shell's completion, and bash
# and fish complete an option's name and a directory argument from them.
if has cli && [ -x "$prefix/bin/quillfen-cli" ]; then
  mapfile -t long_options < <("$prefix/bin/quillfen-cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
  mapfile -t short_options < <("$prefix/bin/quillfen-cli" --help | sed -n 's/^  -\([^-]\), --.*/\1/p')
  [ ${#long_options[@]} -ge 5 ] || fail "quillfen-cli --help lists only ${#long_options[@]} long options"
  for o in "${long_options[@]}"; do
    grep -q -- "$o\b" "$prefix/$bash_completion" || fail "the bash completion does not know $o"
    grep -q -- "$o\b" "$prefix/$zsh_completion" || fail "the zsh completion does not know $o"
    grep -q -- "-l ${o#--}\b" "$prefix/$fish_completion" || fail "the fish completion does not know $o"
  done
  for o in "${short_options[@]}"; do
    grep -q -- "^-$o " "$prefix/$bash_completion" || fail "the bash completion does not know -$o"
    grep -q -- "{-$o[+,]" "$prefix/$zsh_completion" || fail "the zsh completion does not know -$o"
    grep -q -- "-s $o " "$prefix/$fish_completion" || fail "the fish completion does not know -$o"
  done

  work=$(mktemp -d "${TMPDIR:-/tmp}/quillfen-complete.XXXXXX")
  trap 'rm -rf "$prefix" "$work"' EXIT
  mkdir "$work/src" "$work/spare"
  : >"$work/sample.txt"
  # bash: COMP_WORDS as bash fills them, "=" being a word break by default.
  bash_replies() {
    (cd "$work" && bash --norc --noprofile -c '
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quillfen_cli
      [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"' bash "$prefix/$bash_completion" "$@" 2>&1)
  }
  while IFS='|' read -r words want; do
    # shellcheck disable=SC2086
    got=$(bash_replies $words | sort | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "bash completion of '$words': got '$got', want '$want'"
  done <<'EOF_CASES'
quillfen-cli --fi|--filter= --fixed-strings 
quillfen-cli --no|--no-recurse 
quillfen-cli -d s|spare src 
quillfen-cli -q --directory s|spare src 
quillfen-cli --directory = s|spare src 
quillfen-cli --directory=s|--directory=spare --directory=src 
quillfen-cli -f s|
quillfen-cli -- --fi|
EOF_CASES
  if command -v fish >/dev/null 2>&1; then
    got=$(cd "$work" && fish --no-config -c 'source $argv[1]; complete -C"quillfen-cli --fi"; complete -C"quillfen-cli -d s"' \
      "$prefix/$fish_completion" 2>&1 | cut -f1 | sort | tr '\n' ' ')
    want='--filter --fixed-strings spare/ src/ '
    [ "$got" = "$want" ] || fail "fish completion: got '$got', want '$want'"
  else
    fail "fish is not installed (scripts/install-deps.sh installs it)"
  fi
  if command -v zsh >/dev/null 2>&1; then
    zsh -n "$prefix/$zsh_completion" || fail "the zsh completion does not parse"
  else
    fail "zsh is not installed (scripts/install-deps.sh installs it)"
  fi

  # After --undo=, each shell offers the ids of the runs that --runs lists as not undone,
  # newest first, asking the program the command line names.
  cli=$prefix/bin/quillfen-cli
  mkdir "$work/runs" "$work/state"
  printf 'a needle\n' >"$work/runs/a.txt"
  run_ids=()
  for texts in "needle pin" "pin thread" "thread needle"; do
    # shellcheck disable=SC2086
    (cd "$work/runs" && XDG_STATE_HOME=$work/state "$cli" -q -y $texts >/dev/null) ||
      fail "the installed quillfen-cli did not replace $texts"
  done
  (cd "$work/runs" && XDG_STATE_HOME=$work/state "$cli" -q -y --undo >/dev/null) ||
    fail "the installed quillfen-cli did not undo the last run"
  mapfile -t run_ids < <(XDG_STATE_HOME=$work/state "$cli" --runs | grep $'\tnot undone$' | cut -f1)
  [ ${#run_ids[@]} -eq 2 ] || fail "--runs lists ${#run_ids[@]} runs not undone, not 2"
  export XDG_STATE_HOME=$work/state
  want="--undo=${run_ids[0]} --undo=${run_ids[1]} "
  got=$(bash_replies "$cli" --undo= | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "bash completion of '--undo=': got '$got', want '$want'"
  got=$(bash_replies "$cli" --undo = | tr '\n' ' ')
  [ "$got" = "${run_ids[0]} ${run_ids[1]} " ] || fail "bash completion of '--undo = ': got '$got'"
  got=$(bash_replies "$cli" --undo="${run_ids[1]:0:22}" | tr '\n' ' ')
  [ "$got" = "--undo=${run_ids[1]} " ] || fail "bash completion of a run id's start: got '$got'"
  got=$(bash_replies "$cli" --undo "" | tr '\n' ' ')
  [ -z "$got" ] || fail "bash completion offers '$got' as the word after --undo (its id needs '=')"
  if command -v fish >/dev/null 2>&1; then
    # fish sorts what it offers.
    got=$(fish --no-config -c 'source $argv[1]; complete -C"$argv[2] --undo="' \
      "$prefix/$fish_completion" "$cli" 2>&1 | cut -f1 | sort | tr '\n' ' ')
    sorted=$(printf '%s\n' $want | sort | tr '\n' ' ')
    [ "$got" = "$sorted" ] || fail "fish completion of '--undo=': got '$got', want '$sorted'"
  fi
  if command -v zsh >/dev/null 2>&1; then
    # The completion system's own functions stand in for what an interactive shell has.
    got=$(zsh -f -c '_arguments() { :; }; _describe() { print -rl -- "${(@P)4}"; }
      words=("$2" --undo=); source "$1"; _quillfen_cli_run_ids' zsh "$prefix/$zsh_completion" "$cli" |
      cut -d: -f1 | tr '\n' ' ')
    [ "$got" = "${run_ids[0]} ${run_ids[1]} " ] || fail "zsh completion of '--undo=': got '$got'"
  fi
  unset XDG_STATE_HOME
fi

# The version, set once for the package, is the one the installed CLI names.
if has cli; then
  got=$("$prefix/bin/quillfen-cli" --version 2>&1 | head -n1 || true)
  [ "$got" = "quillfen-cli (Quillfen) $version" ] ||
    fail "quillfen-cli --version says '$got', the package is $version"
  "$prefix/bin/quillfen-cli" --version | grep -qx 'Copyright (C) 2026 the Quillfen developers' ||
    fail "quillfen-cli --version has no copyright line"
fi

[ $failures -eq 0 ] || exit 1
echo "check-install: ${#expected[@]} files in place"
