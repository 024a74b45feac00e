#!/usr/bin/env bash
# Times quillfen-cli --gitignore against the same run without it on a git working copy
# of the kernel sources, and checks that the files it searched are those git lists.
# Not a test: it asserts no timing.
#
#   bash bench/cli/gitignore.sh
#   QUILLFEN_CORPUS=/some/tree QUILLFEN_BENCH_RUNS=9 bash bench/cli/gitignore.sh
#
# The working copy is made once under bench/out/gitignore (git-ignored) from a copy of
# the corpus (bench/corpus/linux, never written; of its top .gitignore, the lines Debian
# adds are dropped), committed, then given what a build
# leaves beside the sources and a few ignore rules of its own: untracked object files the
# kernel's .gitignore files already ignore, an ignored output folder (.git/info/exclude),
# a nested .gitignore with a negation, and a global excludes file (core.excludesFile, in
# a HOME of the script's own). The runs alternate, with and without --gitignore, at every
# processor and at -j 1; the medians, their spread and the ratio within each round are
# printed, with the load average beside them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

source "$root/bench/cli/build_cli.sh"
corpus=${QUILLFEN_CORPUS:-$root/bench/corpus/linux}
[ -d "$corpus" ] || { echo "gitignore: no corpus at $corpus (see bench/cli/compare.sh)" >&2; exit 1; }
runs=${QUILLFEN_BENCH_RUNS:-7}
out=$root/bench/out/gitignore
copy=$out/linux
home=$out/home

# git reads the configuration of this HOME only, and no system one.
export HOME=$home XDG_CONFIG_HOME=$home/.config GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@localhost
export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@localhost

if [ ! -f "$out/made" ]; then
  echo "gitignore: making the working copy in $copy (a few minutes)" >&2
  if [ ! -f "$out/copied" ]; then
    rm -rf "$out" && mkdir -p "$copy"
    cp -a "$corpus/." "$copy/"
    touch "$out/copied"
  fi
  rm -rf "$copy/.git" "$home" && mkdir -p "$home"
  # Debian's linux-source adds "/*" and "!/debian/" to the top .gitignore, which ignore
  # the whole tree at the top: a kernel's own working copy has neither.
  sed -i '/^# Debian packaging/,$d' "$copy/.gitignore"
  git -C "$copy" init -q
  git -C "$copy" add -A
  git -C "$copy" commit -q -m "the corpus"
  # What a build leaves: an object file beside each of 3,000 sources (ignored by the
  # kernel's own "*.o"), each holding both texts timed below.
  git -C "$copy" ls-files '*.c' | sed -n '1,3000p' | while IFS= read -r source; do
    printf 'EXPORT_SYMBOL\nquillfen-rare-text\n' >"$copy/${source%.c}.o"
  done
  # An output folder, ignored by .git/info/exclude: a second copy of drivers/net.
  mkdir -p "$copy/out"
  cp -a "$copy/drivers/net" "$copy/out/net"
  echo "/out/" >>"$copy/.git/info/exclude"
  # A nested ignore file with a negation, and files of both kinds.
  printf '*.rej\n!keep.rej\n' >>"$copy/fs/.gitignore"
  for dir in fs fs/ext4 fs/btrfs fs/xfs; do
    printf 'EXPORT_SYMBOL\n' >"$copy/$dir/patch.rej"
    printf 'EXPORT_SYMBOL\n' >"$copy/$dir/keep.rej"
  done
  # A global excludes file, and files it ignores.
  printf '*.orig\n' >"$home/global-ignore"
  git config --global core.excludesFile "$home/global-ignore"
  git -C "$copy" ls-files 'kernel/*.c' | sed -n '1,200p' | while IFS= read -r source; do
    printf 'EXPORT_SYMBOL\n' >"$copy/$source.orig"
  done
  touch "$out/made"
fi

# The files git lists that quillfen-cli would search (regular files, no hidden name)
# and that hold `text`, sorted.
git_listing() {
  local text=$1
  (cd "$copy" && git ls-files --cached --others --exclude-standard -z) |
    python3 -c '
import os, sys
text = sys.argv[1].encode()
top = sys.argv[2]
for rel in sys.stdin.buffer.read().split(b"\0"):
    if not rel:
        continue
    path = os.path.join(top.encode(), rel)
    name = rel.rsplit(b"/", 1)[-1]
    if name.startswith(b".") or os.path.islink(path) or not os.path.isfile(path):
        continue
    with open(path, "rb") as f:
        if text in f.read():
            sys.stdout.buffer.write(path + b"\n")
' "$text" "$copy" | LC_ALL=C sort
}

echo "== the file list"
for text in EXPORT_SYMBOL quillfen-rare-text; do
  "$cli" -o -q --gitignore -d "$copy" "$text" | sed "s|^$copy/*|$copy/|" | LC_ALL=C sort >"$out/quillfen.list" || true
  git_listing "$text" >"$out/git.list"
  "$cli" -o -q -d "$copy" "$text" >"$out/all.list" || true
  if cmp -s "$out/quillfen.list" "$out/git.list"; then
    echo "$text: --gitignore lists $(wc -l <"$out/quillfen.list") files, the same as git ($(wc -l <"$out/all.list") without it)"
  else
    echo "$text: --gitignore and git differ:"
    diff "$out/git.list" "$out/quillfen.list" | head -n 20
  fi
done

# One run's wall time in seconds.
time_run() {
  local start end
  start=$(date +%s.%N)
  "$cli" -o -q "$@" >/dev/null || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { LC_ALL=C sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
spread() { LC_ALL=C sort -g | awk 'NR == 1 { low = $1 } { high = $1 } END { printf "%.3f-%.3f", low, high }'; }
load() { cut -d' ' -f1 /proc/loadavg; }

echo "== timing, $runs runs each, alternated, warm cache; the ratio taken within each round"
echo "   median (min-max); the load average (1 minute) before and after each series"
for text in quillfen-rare-text EXPORT_SYMBOL; do
  for jobs in 0 1; do
    jobArgs=()
    [ "$jobs" = 0 ] || jobArgs=(-j "$jobs")
    "$cli" -o -q "${jobArgs[@]}" -d "$copy" "$text" >/dev/null || true  # warm
    : >"$out/with" && : >"$out/without" && : >"$out/ratio"
    before=$(load)
    for ((i = 0; i < runs; i++)); do
      plain=$(time_run "${jobArgs[@]}" -d "$copy" "$text")
      ignoring=$(time_run --gitignore "${jobArgs[@]}" -d "$copy" "$text")
      echo "$plain" >>"$out/without"
      echo "$ignoring" >>"$out/with"
      echo "$ignoring / $plain" | bc -l >>"$out/ratio"
    done
    printf '%-20s %-16s without %.3f s (%s)  --gitignore %.3f s (%s)  ratio %.2f (%s)  load %s-%s\n' \
      "$text" "$([ "$jobs" = 0 ] && echo "every processor" || echo "-j $jobs")" \
      "$(median <"$out/without")" "$(spread <"$out/without")" \
      "$(median <"$out/with")" "$(spread <"$out/with")" \
      "$(median <"$out/ratio")" "$(spread <"$out/ratio" | sed 's/\([0-9]\.[0-9][0-9]\)[0-9]/\1/g')" \
      "$before" "$(load)"
  done
done
