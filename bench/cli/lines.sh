#!/usr/bin/env bash
# Times `quillfen-cli --lines` on the kernel sources against `rg -F --vimgrep --no-ignore`
# (the same rows: PATH:LINE:COLUMN:TEXT) at every processor and at one job, for a frequent
# text; and for a rare text against quillfen-cli -o itself. Both write into a file, warm
# cache, rounds alternating the order of the commands, medians and the ratios taken within
# each round. Not a test: it asserts no timing.
#
#   bash bench/cli/lines.sh
#   QUILLFEN_LINES_TREE=/some/tree QUILLFEN_BENCH_ROUNDS=7 bash bench/cli/lines.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cli=${QUILLFEN_CLI:-$root/build/release/cli/quillfen-cli}
tree=${QUILLFEN_LINES_TREE:-$root/bench/corpus/linux}
frequent=${QUILLFEN_LINES_FREQUENT:-EXPORT_SYMBOL}
rare=${QUILLFEN_LINES_RARE:-quillfen_occurs_nowhere}
rounds=${QUILLFEN_BENCH_ROUNDS:-7}
out=$root/bench/out/lines
[ -x "$cli" ] || { echo "lines.sh: no $cli (build it first)" >&2; exit 2; }
[ -d "$tree" ] || { echo "lines.sh: no tree $tree" >&2; exit 2; }
command -v rg >/dev/null || { echo "lines.sh: no rg (scripts/install-deps.sh --bench)" >&2; exit 2; }
mkdir -p "$out"
echo "lines.sh: $(date -u '+%F %T') UTC, $tree, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "quillfen-cli: $cli ($(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')); $(rg --version | head -1)"

QF_CLI=$cli QF_OUT=$out QF_TREE=$tree QF_FREQUENT=$frequent QF_RARE=$rare QF_ROUNDS=$rounds python3 - <<'PY'
import os, statistics, subprocess, time

cli, out, tree = os.environ["QF_CLI"], os.environ["QF_OUT"], os.environ["QF_TREE"]
frequent, rare = os.environ["QF_FREQUENT"], os.environ["QF_RARE"]
rounds = int(os.environ["QF_ROUNDS"])
rg = ["rg", "-F", "--vimgrep", "--no-ignore", "--hidden", "--no-messages"]
pairs = [
    # (row, ours, theirs)
    ("frequent, every processor", [cli, "--lines", "-q", frequent], rg + [frequent, "."]),
    ("frequent, one job", [cli, "--lines", "-q", "-j", "1", frequent], rg + ["-j1", frequent, "."]),
    ("rare, every processor: --lines against -o", [cli, "--lines", "-q", rare], [cli, "-o", "-q", rare]),
    ("rare, one job: --lines against -o", [cli, "--lines", "-q", "-j", "1", rare], [cli, "-o", "-q", "-j", "1", rare]),
]

def run(command, name):
    with open(os.path.join(out, name), "wb") as sink:
        start = time.perf_counter()
        subprocess.run(command, cwd=tree, stdout=sink, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return time.perf_counter() - start

print("| row | ours: median (s) | min - max | peer: median (s) | min - max | ours / peer: median (min - max) |")
print("|---|---:|---:|---:|---:|---:|")
for row, ours, theirs in pairs:
    run(ours, "ours.out"); run(theirs, "theirs.out")  # warm
    a, b, q = [], [], []
    for r in range(rounds):
        if r % 2 == 0:
            x = run(ours, "ours.out"); y = run(theirs, "theirs.out")
        else:
            y = run(theirs, "theirs.out"); x = run(ours, "ours.out")
        a.append(x); b.append(y); q.append(x / y)
    print(f"| {row} | {statistics.median(a):.3f} | {min(a):.3f} - {max(a):.3f} | "
          f"{statistics.median(b):.3f} | {min(b):.3f} - {max(b):.3f} | "
          f"{statistics.median(q):.2f} ({min(q):.2f} - {max(q):.2f}) |")
    if "frequent" in row:
        rows_ours = sum(1 for _ in open(os.path.join(out, "ours.out"), "rb"))
        rows_rg = sum(1 for _ in open(os.path.join(out, "theirs.out"), "rb"))
        print(f"|  rows: ours {rows_ours}, rg {rows_rg} | | | | | |")
PY
