#!/usr/bin/env bash
# Builds the window benchmark (release) and runs it on a virtual display of its own;
# prints each tree's window-to-engine ratio.
#   bench/ui/run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j8 --target quillfen_ui_bench >/dev/null
out=$(mktemp)
tests/ui/with-xvfb.sh "$build/bench/ui/quillfen_ui_bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$out"
grep '_median' "$out" | awk -F, '
  { for (name in seen) { } key = ""
    if ($1 ~ /SmallFiles_Engine/) key = "se"; if ($1 ~ /SmallFiles_Window/) key = "sw"
    if ($1 ~ /LargeFile_Engine/) key = "le"; if ($1 ~ /LargeFile_Window/) key = "lw"
    if (key != "") t[key] = $3 }
  END {
    printf "small files: engine %.1f ms, window %.1f ms, ratio %.3f\n", t["se"], t["sw"], t["sw"] / t["se"]
    printf "large file:  engine %.1f ms, window %.1f ms, ratio %.3f\n", t["le"], t["lw"], t["lw"] / t["le"]
  }'
echo "worst delay of an event during a window run (ms):"
grep -E 'Window.*_max|Window.*_median' "$out" | cut -d, -f1 | tr -d '"' >/dev/null || true
tests/ui/with-xvfb.sh "$build/bench/ui/quillfen_ui_bench" --benchmark_filter=Window \
  --benchmark_min_time=0.5 2>/dev/null | grep -E 'BM_' | sed -E 's/.*(BM_[A-Za-z_]+).*worst_event_delay_ms=([0-9.]+[a-z]*).*/  \1: \2/'
rm -f "$out"
