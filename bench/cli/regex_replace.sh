#!/usr/bin/env bash
# Times a replace with a regular expression and a capture on realq/ (every file durable)
# against sd with the same pattern (which flushes nothing), each on a fresh copy of the
# tree, the order alternating each round; medians, and the ratio taken within each round.
# Checks once that both make the same bytes. Not a test: it asserts no timing.
#
#   bash bench/cli/regex_replace.sh
#   QUILLFEN_REGEX_TREE=/some/tree QUILLFEN_BENCH_ROUNDS=7 bash bench/cli/regex_replace.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cli=${QUILLFEN_CLI:-$root/build/release/cli/quillfen-cli}
src=${QUILLFEN_REGEX_TREE:-$root/bench/corpus/realq}
find_text=${QUILLFEN_REGEX_FIND:-'(\w+)_lock\('}
replace_text=${QUILLFEN_REGEX_REPLACE:-'${1}_guard('}
rounds=${QUILLFEN_BENCH_ROUNDS:-5}
out=$root/bench/out/regex_replace
[ -x "$cli" ] || { echo "regex_replace.sh: no $cli (build it first)" >&2; exit 2; }
command -v sd >/dev/null || { echo "regex_replace.sh: no sd (scripts/install-deps.sh --bench)" >&2; exit 2; }
mkdir -p "$out"
export XDG_STATE_HOME=$out/state  # the runs' journal stays here, emptied each round
echo "regex_replace.sh: $(date -u '+%F %T') UTC, $src, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "quillfen-cli: $cli ($(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')); $(sd --version)"
fresh() { rm -rf "$out/work" "$out/state" && cp -a "$src" "$out/work" && sync; }
ours() { "$cli" -y -q -E -d "$out/work" "$find_text" "$replace_text" >/dev/null; }
theirs() { find "$out/work" -type f ! -name '.*' -print0 | xargs -0 sd "$find_text" "$replace_text"; }
now() { date +%s.%N; }

fresh; ours; mv "$out/work" "$out/ours"
fresh; theirs
if diff -rq "$out/ours" "$out/work" >/dev/null; then same=yes; else same=NO; fi
changed=$(diff -rq "$src" "$out/ours" | wc -l || true)
rm -rf "$out/ours"
echo "files changed: $changed; the same bytes as sd (diff -r): $same"

a=(); b=()
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) = 1 ]; then
    fresh; t0=$(now); ours; t1=$(now); a+=("$(echo "$t1 - $t0" | bc)")
    fresh; t0=$(now); theirs; t1=$(now); b+=("$(echo "$t1 - $t0" | bc)")
  else
    fresh; t0=$(now); theirs; t1=$(now); b+=("$(echo "$t1 - $t0" | bc)")
    fresh; t0=$(now); ours; t1=$(now); a+=("$(echo "$t1 - $t0" | bc)")
  fi
done
rm -rf "$out/work" "$out/state"
python3 - "${a[*]}" "${b[*]}" <<'PY'
import statistics, sys
a = [float(x) for x in sys.argv[1].split()]
b = [float(x) for x in sys.argv[2].split()]
q = [x / y for x, y in zip(a, b)]
print("| command | median (s) | min - max |")
print("|---|---:|---:|")
print(f"| quillfen-cli -E (every file durable) | {statistics.median(a):.3f} | {min(a):.3f} - {max(a):.3f} |")
print(f"| sd (no flush) | {statistics.median(b):.3f} | {min(b):.3f} - {max(b):.3f} |")
print(f"quillfen-cli / sd, within each round: {statistics.median(q):.2f} ({min(q):.2f} - {max(q):.2f})")
PY
