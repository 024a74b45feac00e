#!/usr/bin/env bash
# Times find-only through the engine (the test driver, one thread) against
# `rg -l -F -j1` on the Linux kernel sources, then a replace through the engine (with and
# without overlapping the disk flushes), with rg piped into sd for scale.
#
#   bash bench/engine/walk-vs-rg.sh [FIND_TEXT]
#
# The tree: $QUILLFEN_CORPUS, else bench/corpus/linux-source-6.1 unpacked from Debian's linux-source-6.1 package
# (installed by scripts/install-deps.sh --bench). Everything is read once first, so that
# both tools run from the page cache.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

"$root/scripts/install-deps.sh" --bench

corpus=${QUILLFEN_CORPUS:-}
if [ -z "$corpus" ]; then
  corpus=$root/bench/corpus/linux-source-6.1
  if [ ! -d "$corpus" ]; then
    mkdir -p "$root/bench/corpus"
    tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$root/bench/corpus"
  fi
fi

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQUILLFEN_GUI=OFF -DQUILLFEN_TESTS=ON \
  -DQUILLFEN_BENCH=ON >/dev/null
cmake --build build/bench -j8 --target engine-driver >/dev/null
driver=$root/build/bench/tests/engine/engine-driver

absent=${1:-quillfen-text-that-occurs-nowhere}
common=EXPORT_SYMBOL_GPL
files=$(find "$corpus" -type f | wc -l)
echo "tree: $corpus ($files files)"
echo "driver: $("$driver" --find-only "$absent" x "$corpus" 2>&1 >/dev/null)"

# Warm the page cache.
rg -l -F -uuu -j4 "$absent" "$corpus" >/dev/null || true

for text in "$absent" "$common"; do
  echo
  echo "== find-only, text \"$text\""
  hyperfine -N --warmup 2 --runs 10 --ignore-failure \
    -n engine "$driver --find-only $text x $corpus" \
    -n "rg -l -F -j1" "rg -l -F -j1 $text $corpus" \
    -n "rg -l -F -j1 -uuu" "rg -l -F -j1 -uuu $text $corpus"
done

# Replacing: a copy of the tree, a text in a few thousand files replaced and put back in
# one command (so that every run has the same work), fsync and all.
copy=$root/bench/corpus/replace-copy
rm -rf "$copy"
mkdir -p "$(dirname "$copy")"
cp -a "$corpus" "$copy"
echo
echo "== replace $common -> ${common}X and back, on $(rg -l -F -uuu "$common" "$copy" | wc -l) files"
hyperfine --runs 3 \
  -n engine "$driver --quiet $common ${common}X $copy && $driver --quiet ${common}X $common $copy" \
  -n "engine --overlap" \
  "$driver --quiet --overlap $common ${common}X $copy && $driver --quiet --overlap ${common}X $common $copy" \
  -n "rg -l | xargs sd (no fsync, parallel)" \
  "rg -l -F -j1 -uuu -0 $common $copy | xargs -0 sd -s $common ${common}X && rg -l -F -j1 -uuu -0 ${common}X $copy | xargs -0 sd -s ${common}X $common"
diff -rq "$corpus" "$copy" && echo "the copy is back to the original, byte for byte"
rm -rf "$copy"
