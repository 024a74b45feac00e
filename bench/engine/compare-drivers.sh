#!/usr/bin/env bash
# Times two builds of the engine driver (tests/engine/engine_driver.cpp) on one tree,
# alternating them round by round, and prints each one's median: the way to see that a
# change to the engine leaves a run it does not touch as fast as before.
#
#   bash bench/engine/compare-drivers.sh BEFORE AFTER TREE [ROUNDS] -- DRIVER-ARGS...
#
# DRIVER-ARGS are the driver's own (FIND REPLACE come last; TREE is appended). A replace
# that writes the text it finds leaves the tree as it was, so rounds can repeat on it.
set -euo pipefail
before=$1 after=$2 tree=$3
shift 3
rounds=7
if [ "${1:-}" != "--" ]; then rounds=$1; shift; fi
[ "${1:-}" = "--" ] && shift

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

"$before" --quiet "$@" "$tree" >/dev/null 2>&1 || true  # warm the page cache
b=() a=()
for ((i = 0; i < rounds; i++)); do
  b+=("$(seconds "$before" --quiet "$@" "$tree")")
  a+=("$(seconds "$after" --quiet "$@" "$tree")")
done
mb=$(printf '%s\n' "${b[@]}" | median)
ma=$(printf '%s\n' "${a[@]}" | median)
printf 'before %.3f s  after %.3f s  after/before %.3f  (%s rounds, medians)\n' "$mb" "$ma" \
  "$(echo "$ma / $mb" | bc -l)" "$rounds"
