#!/usr/bin/env bash
# Times quillfen-cli side by side with grep, ripgrep, sed, perl and sd on a real source
# tree, warm cache, with hyperfine; checks that every replacing tool gave the same bytes;
# measures peak memory; prints the ratios. Not a test: it asserts no timing.
#
#   bash bench/cli/compare.sh            # the whole comparison (about 15 minutes)
#   QUILLFEN_CORPUS=/some/tree bash bench/cli/compare.sh
#
# The corpus is the Linux kernel sources of Debian's linux-source package, extracted once
# into bench/corpus/linux (git-ignored); without that package, copies of /usr/include
# and /usr/share/doc. Results go to bench/out/cli (git-ignored).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

bash scripts/install-deps.sh --bench

source "$root/bench/cli/build_cli.sh"

out=$root/bench/out/cli
mkdir -p "$out"
runs=${QUILLFEN_BENCH_RUNS:-5}
sections=" ${QUILLFEN_BENCH_SECTIONS:-find replace big memory} "
want() { [[ $sections == *" $1 "* ]]; }

# ---- the corpus ------------------------------------------------------------------------
corpus_dir=$root/bench/corpus
if [ -n "${QUILLFEN_CORPUS:-}" ]; then
  corpus=$QUILLFEN_CORPUS
elif [ -d "$corpus_dir/linux" ] && [ -f "$corpus_dir/linux.done" ]; then
  corpus=$corpus_dir/linux
elif [ -f /usr/src/linux-source-6.1.tar.xz ]; then
  echo "compare: extracting /usr/src/linux-source-6.1.tar.xz into $corpus_dir/linux" >&2
  rm -rf "$corpus_dir/linux" && mkdir -p "$corpus_dir/linux"
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$corpus_dir/linux" --strip-components=1
  touch "$corpus_dir/linux.done"
  corpus=$corpus_dir/linux
else
  corpus=$corpus_dir/system
  if [ ! -f "$corpus_dir/system.done" ]; then
    echo "compare: no kernel sources; copying /usr/include and /usr/share/doc" >&2
    rm -rf "$corpus" && mkdir -p "$corpus"
    cp -r --no-preserve=mode /usr/include "$corpus/include"
    cp -r --no-preserve=mode /usr/share/doc "$corpus/doc"
    touch "$corpus_dir/system.done"
  fi
fi

# The subtree that the replacing tools rewrite, copied fresh for every run.
replace_src=$corpus/fs
[ -d "$replace_src" ] || replace_src=$corpus/include
[ -d "$replace_src" ] || replace_src=$corpus
work=$out/work

rare=${QUILLFEN_RARE:-Linus Torvalds}
frequent=${QUILLFEN_FREQUENT:-#include}
absent=quillfen-absent-7d1e9b

files=$(find "$corpus" -type f ! -name '.*' | wc -l)
bytes=$(du -sb --apparent-size "$corpus" | cut -f1)
echo "corpus: $corpus ($files files, $((bytes >> 20)) MiB); cpus: $(nproc)"
echo "quillfen-cli: $cli"

# ---- helpers ---------------------------------------------------------------------------
q() { printf '%q' "$1"; }
# Non-hidden regular files, the set quillfen-cli selects, for the tools given file names.
list_files() { printf 'find %s -type f ! -name ".*" -print0 | xargs -0 ' "$(q "$1")"; }
content_sum() {
  (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16)
}
peak_kib() { /usr/bin/time -f "%M" -o "$out/time.txt" bash -c "$1" >/dev/null 2>&1 || true; tail -n 1 "$out/time.txt"; }

# hyperfine over named commands; the JSON keeps each name's mean for the tables.
time_commands() {  # name json prepare -- (label command)...
  local json=$1 prepare=$2
  shift 2
  local args=(--style basic --warmup 1 --runs "$runs" --export-json "$out/$json.json" -i)
  [ -n "$prepare" ] && args+=(--prepare "$prepare")
  while [ $# -gt 0 ]; do
    args+=(-n "$1" "$2")
    shift 2
  done
  hyperfine "${args[@]}" >"$out/$json.log" 2>&1 || { cat "$out/$json.log"; exit 1; }
}

table() {  # json reference [bytes] [second reference]
  python3 - "$out/$1.json" "$2" "${3:-0}" "${4:-}" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))["results"]
reference, size, second = sys.argv[2], int(sys.argv[3]), sys.argv[4]
means = {r["command"]: r["mean"] for r in data}
head = "| command | mean (s) | stddev (s) | ratio to %s |" % reference
rule = "|---|---:|---:|---:|"
if second:
    head += " ratio to %s |" % second
    rule += "---:|"
if size:
    head += " MiB/s |"
    rule += "---:|"
print(head)
print(rule)
for r in data:
    line = "| %s | %.3f | %.3f | %.2f |" % (r["command"], r["mean"], r["stddev"], r["mean"] / means[reference])
    if second:
        line += " %.2f |" % (r["mean"] / means[second])
    if size:
        line += " %.0f |" % (size / r["mean"] / 2**20)
    print(line)
PY
}

if want find; then
echo
echo "## Only finding, warm cache ($files files)"
for label in rare frequent absent; do
  text=${!label}
  hits=$( ("$cli" -o -q -d "$corpus" "$text" || true) | wc -l)
  echo
  echo "### $label text '$text': $hits files with hits"
  time_commands "find-$label" "" \
    "quillfen-cli -o -j1" "$(q "$cli") -o -q -j1 -d $(q "$corpus") $(q "$text") >/dev/null" \
    "quillfen-cli -o" "$(q "$cli") -o -q -d $(q "$corpus") $(q "$text") >/dev/null" \
    "rg -l -F -j1" "rg -l -F -j1 -- $(q "$text") $(q "$corpus") >/dev/null" \
    "rg -l -F" "rg -l -F -- $(q "$text") $(q "$corpus") >/dev/null" \
    "grep -rlF" "grep -rlF -- $(q "$text") $(q "$corpus") >/dev/null"
  table "find-$label" "rg -l -F -j1" 0 "rg -l -F"
  # The same files listed? (rg passes over git-ignored and hidden files, grep over nothing.)
  a=$( ("$cli" -o -q -d "$corpus/" "$text" || true) | LC_ALL=C sort | sed "s|^$corpus/||" | md5sum)
  b=$( (rg -l -F -- "$text" "$corpus" || true) | LC_ALL=C sort | sed "s|^$corpus/||" | md5sum)
  [ "$a" = "$b" ] && echo "same files listed as rg: yes" || echo "same files listed as rg: no"
done
fi

# For comparison only: quillfen-cli with fsync made a no-op, to show what durability costs.
nosync=$out/nosync.so
if [ ! -f "$nosync" ]; then
  printf '%s\n' 'int fsync(int fd) { (void)fd; return 0; }' \
    'int fdatasync(int fd) { (void)fd; return 0; }' >"$out/nosync.c"
  cc -shared -fPIC -O2 -o "$nosync" "$out/nosync.c"
fi

if want replace; then
echo
replace_files=$(find "$replace_src" -type f ! -name '.*' | wc -l)
echo "## Replacing, a fresh copy of $replace_src for every run ($replace_files files)"
prepare="rm -rf $(q "$work") && cp -a $(q "$replace_src") $(q "$work") && sync"
for label in rare frequent; do
  text=${!label}
  repl="${text// /_}-Q"
  hits=$( ("$cli" -o -q -d "$replace_src" "$text" || true) | wc -l)
  echo
  echo "### $label text '$text' -> '$repl': $hits of $replace_files files have hits"
  # Every tool once on its own copy: the same bytes in the end?
  declare -A sums=()
  eval "$prepare"; "$cli" -y -q -d "$work" "$text" "$repl" >/dev/null || true; sums[quillfen]=$(content_sum "$work")
  eval "$prepare"; eval "$(list_files "$work") sed -i 's|$text|$repl|g'"; sums[sed]=$(content_sum "$work")
  eval "$prepare"; eval "$(list_files "$work") perl -pi -e 's|\\Q$text\\E|$repl|g'"; sums[perl]=$(content_sum "$work")
  eval "$prepare"; eval "$(list_files "$work") sd -s $(q "$text") $(q "$repl")"; sums[sd]=$(content_sum "$work")
  for tool in sed perl sd; do
    [ "${sums[$tool]}" = "${sums[quillfen]}" ] && same=yes || same=NO
    echo "same bytes as quillfen-cli: $tool $same"
  done
  time_commands "replace-$label" "$prepare" \
    "quillfen-cli -y -j1" "$(q "$cli") -y -q -j1 -d $(q "$work") $(q "$text") $(q "$repl")" \
    "quillfen-cli -y" "$(q "$cli") -y -q -d $(q "$work") $(q "$text") $(q "$repl")" \
    "quillfen-cli -y -j64" "$(q "$cli") -y -q -j64 -d $(q "$work") $(q "$text") $(q "$repl")" \
    "quillfen-cli -y, no fsync" "LD_PRELOAD=$(q "$nosync") $(q "$cli") -y -q -d $(q "$work") $(q "$text") $(q "$repl")" \
    "sd -s" "$(list_files "$work") sd -s $(q "$text") $(q "$repl")" \
    "sed -i" "$(list_files "$work") sed -i 's|$text|$repl|g'" \
    "perl -pi" "$(list_files "$work") perl -pi -e 's|\\Q$text\\E|$repl|g'"
  table "replace-$label" "sd -s" 0 "sed -i"
done
rm -rf "$work"
fi

big=$out/big
if [ ! -f "$big/done" ]; then
  rm -rf "$big" && mkdir -p "$big"
  # Real text: the corpus's C sources one after another, cut at 256 MiB.
  (find "$corpus" -type f -name '*.c' -print0 | xargs -0 cat 2>/dev/null || true) |
    head -c $((256 << 20)) >"$big/a.txt"
  for n in b c d; do cp "$big/a.txt" "$big/$n.txt"; done
  touch "$big/done"
fi
big_bytes=$((4 * (256 << 20)))
bigwork=$out/bigwork
if want big; then
echo
echo "## Four files of 256 MiB, only finding an absent text"
time_commands "big-find" "" \
  "quillfen-cli -o -j1" "$(q "$cli") -o -q -j1 -d $(q "$big") $absent >/dev/null" \
  "quillfen-cli -o" "$(q "$cli") -o -q -d $(q "$big") $absent >/dev/null" \
  "rg -l -F -j1" "rg -l -F -j1 $absent $(q "$big") >/dev/null" \
  "rg -l -F" "rg -l -F $absent $(q "$big") >/dev/null" \
  "grep -rlF" "grep -rlF $absent $(q "$big") >/dev/null"
table big-find "rg -l -F -j1" "$big_bytes" "rg -l -F"

echo
echo "## One file of 256 MiB, replacing the frequent word 'return', fresh copy each run"
prepare="rm -rf $(q "$bigwork") && mkdir -p $(q "$bigwork") && cp $(q "$big/a.txt") $(q "$bigwork") && sync"
time_commands "big-replace" "$prepare" \
  "quillfen-cli -y" "$(q "$cli") -y -q -d $(q "$bigwork") return RETURN" \
  "quillfen-cli -y, no fsync" "LD_PRELOAD=$(q "$nosync") $(q "$cli") -y -q -d $(q "$bigwork") return RETURN" \
  "sd -s" "sd -s return RETURN $(q "$bigwork/a.txt")" \
  "sed -i" "sed -i 's|return|RETURN|g' $(q "$bigwork/a.txt")" \
  "perl -pi" "perl -pi -e 's|return|RETURN|g' $(q "$bigwork/a.txt")"
table big-replace "sd -s" $((256 << 20))
rm -rf "$bigwork"
fi

if want memory; then
prepare="rm -rf $(q "$bigwork") && mkdir -p $(q "$bigwork") && cp $(q "$big/a.txt") $(q "$bigwork") && sync"
echo
echo "## Peak memory (maximum resident set, KiB)"
echo "| run | quillfen-cli | rg | sd |"
echo "|---|---:|---:|---:|"
echo "| find frequent, default jobs | $(peak_kib "$(q "$cli") -o -q -d $(q "$corpus") $(q "$frequent")") | $(peak_kib "rg -l -F $(q "$frequent") $(q "$corpus")") | |"
echo "| find absent in 4 x 256 MiB | $(peak_kib "$(q "$cli") -o -q -d $(q "$big") $absent") | $(peak_kib "rg -l -F $absent $(q "$big")") | |"
eval "$prepare"
echo "| replace in 1 x 256 MiB, quillfen-cli | $(peak_kib "$(q "$cli") -y -q -d $(q "$bigwork") return RETURN") | | |"
eval "$prepare"
echo "| replace in 1 x 256 MiB, sd | | | $(peak_kib "sd -s return RETURN $(q "$bigwork/a.txt")") |"
rm -rf "$bigwork"
prepare="rm -rf $(q "$work") && cp -a $(q "$replace_src") $(q "$work") && sync"
eval "$prepare"
echo "| replace frequent in $(basename "$replace_src")/, default jobs | $(peak_kib "$(q "$cli") -y -q -d $(q "$work") $(q "$frequent") X") | | |"
rm -rf "$work"
fi
