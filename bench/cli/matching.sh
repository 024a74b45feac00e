#!/usr/bin/env bash
# Times quillfen-cli's matching options against ripgrep with the same option, find only,
# on the kernel sources, warm cache: -i with a rare and a frequent text (rg -i -F -l), -w
# (rg -w -F -l) and three regular expressions (rg -l), each at every processor and at
# one job (-j 1 for both), all with rg --no-ignore so that both read the same files.
# The commands of a table alternate round by round (the order rotates), each file list
# is checked to be the same for both, and the medians and the ratios within a round are
# printed with the load average. Not a test: it asserts no timing.
#
#   bash bench/cli/matching.sh              # 5 rounds
#   QUILLFEN_BENCH_RUNS=7 QUILLFEN_CORPUS=/some/tree bash bench/cli/matching.sh
#   QUILLFEN_PEER_CLI=/path/to/older/quillfen-cli   # adds the exact find of that build
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

cli=${QUILLFEN_CLI:-$root/build/release/cli/quillfen-cli}
corpus=${QUILLFEN_CORPUS:-$root/bench/corpus/linux}
[ -d "$corpus" ] || { echo "matching: no corpus at $corpus" >&2; exit 1; }
command -v rg >/dev/null || { echo "matching: ripgrep is not installed (install-deps.sh --bench)" >&2; exit 1; }
out=$root/bench/out/matching
mkdir -p "$out"

CLI=$cli CORPUS=$corpus OUT=$out RUNS=${QUILLFEN_BENCH_RUNS:-5} PEER=${QUILLFEN_PEER_CLI:-} \
python3 - <<'PY'
import os, statistics, subprocess, time

cli, corpus, out = os.environ["CLI"], os.environ["CORPUS"], os.environ["OUT"]
runs, peer = int(os.environ["RUNS"]), os.environ["PEER"]
cores = os.cpu_count()

def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]

# (name, quillfen-cli options and FIND, ripgrep options and pattern)
tables = [
    ("-i, rare text", ["-i", "linus torvalds"], ["-i", "-F", "linus torvalds"]),
    ("-i, frequent text", ["-i", "#INCLUDE"], ["-i", "-F", "#INCLUDE"]),
    ("-w", ["-w", "u32"], ["-w", "-F", "u32"]),
    ("-E EXPORT_SYMBOL(_GPL)?\\(", ["-E", r"EXPORT_SYMBOL(_GPL)?\("], [r"EXPORT_SYMBOL(_GPL)?\("]),
    ("-E \\bu(8|16|32|64)\\b", ["-E", r"\bu(8|16|32|64)\b"], [r"\bu(8|16|32|64)\b"]),
    ("-E ^#include <linux/[a-z]+\\.h>", ["-E", r"^#include <linux/[a-z]+\.h>"],
     [r"^#include <linux/[a-z]+\.h>"]),
]
if peer:
    tables.append(("exact, this build against " + peer, ["Linus Torvalds"], None))

def listed(path):
    with open(path, "rb") as f:
        return sorted(p for p in f.read().split(b"\n") if p)

def timed(argv, path):
    with open(path, "wb") as sink:
        start = time.perf_counter()
        status = subprocess.run(argv, stdout=sink, stderr=subprocess.DEVNULL).returncode
        return time.perf_counter() - start, status

print("corpus: %s; %d processors; load average at start: %s; %d rounds, alternating\n"
      % (corpus, cores, load(), runs))
print("| table | jobs | quillfen-cli median (s) | peer median (s) | ratio median (min - max) |")
print("|---|---|---|---|---|")
for name, ours, theirs in tables:
    for jobs in ("all", "1"):
        j = [] if jobs == "all" else ["-j", "1"]
        mine = [cli, "-o", "-q", "-d", corpus] + j + ours
        if theirs is None:
            other = [peer, "-o", "-q", "-d", corpus] + j + ours
        else:
            other = ["rg", "-l", "--no-ignore", "--hidden"] + (["-j1"] if jobs == "1" else []) + \
                    theirs + [corpus]
        commands = [("ours", mine), ("peer", other)]
        for label, argv in commands:  # a warm-up each, which fills the cache
            timed(argv, os.path.join(out, label))
        same = listed(os.path.join(out, "ours")) == listed(os.path.join(out, "peer"))
        times = {"ours": [], "peer": []}
        for r in range(runs):
            order = commands if r % 2 == 0 else commands[::-1]
            for label, argv in order:
                t, _ = timed(argv, os.path.join(out, label))
                times[label].append(t)
        ratios = [a / b for a, b in zip(times["ours"], times["peer"])]
        print("| %s | %s | %.3f | %.3f | %.2f (%.2f - %.2f)%s |" % (
            name, jobs, statistics.median(times["ours"]), statistics.median(times["peer"]),
            statistics.median(ratios), min(ratios), max(ratios),
            "" if same else " **file lists differ**"), flush=True)
print("\nload average at end: %s" % load())
PY
