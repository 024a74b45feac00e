#!/usr/bin/env bash
# What a journal of many kept runs costs a short replace run: "replace few" (fs/ of the
# kernel, 'Linus Torvalds' -> 'Linus_Torvalds-Q', about 90 files) with a journal of
# QUILLFEN_RETAIN_RUNS earlier runs of the whole of realq/ (include <-> includX, about
# 17,000 kept originals each), against an older build given by QUILLFEN_CLI_BEFORE on the
# same journal, the same run with an empty journal, and sed -i. The commands alternate
# round by round (order rotated, a fresh synced copy of fs/ before each), and after each
# the run it added is taken out of the journal again (not timed), so that every round
# sees the same journal. The limits are raised (a Quillfen.ini in the current
# directory) so that no round drops a run: what is timed is the look at the journal,
# not the removal of thousands of files. Not a test: it asserts no timing.
#
#   flock /work/bench.lock bash bench/cli/retain.sh
#   QUILLFEN_CLI_BEFORE=/path/to/older/quillfen-cli QUILLFEN_BENCH_ROUNDS=9 bash bench/cli/retain.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cli=${QUILLFEN_CLI:-$root/build/release/cli/quillfen-cli}
before=${QUILLFEN_CLI_BEFORE:-}
rounds=${QUILLFEN_BENCH_ROUNDS:-7}
runs=${QUILLFEN_RETAIN_RUNS:-20}
out=$root/bench/out/retain
corpus=$root/bench/corpus
mkdir -p "$out/cwd" "$out/empty"
cat >"$out/cwd/Quillfen.ini" <<'INI'
[Undo]
KeepDays=36500
KeepRuns=1000000
KeepPercentOfFree=100
KeepBytes=18446744073709551615
INI
cd "$out/cwd"

# The journal, made once (by the build under test: its runs carry what it writes at a
# run's end; an older build reads the same folders).
if [ ! -f "$out/journal.done" ]; then
  rm -rf "$out/state" "$out/many"
  cp -a "$corpus/realq" "$out/many"
  for i in $(seq 1 "$runs"); do
    if [ $((i % 2)) = 1 ]; then from=include to=includX; else from=includX to=include; fi
    XDG_STATE_HOME=$out/state "$cli" -y -q -d "$out/many" "$from" "$to" >/dev/null
  done
  touch "$out/journal.done"
fi
journal=$out/state/quillfen/runs
ls "$journal" >"$out/kept-runs"

export QF_CLI=$cli QF_BEFORE=$before QF_OUT=$out QF_CORPUS=$corpus QF_ROUNDS=$rounds
export QF_JOURNAL=$journal
PYTHONPATH="$root/bench/cli" python3 - <<'PY'
import os, shlex, statistics, subprocess, time

env = os.environ
cli, before, out, corpus = env["QF_CLI"], env["QF_BEFORE"], env["QF_OUT"], env["QF_CORPUS"]
journal, rounds = env["QF_JOURNAL"], int(env["QF_ROUNDS"])
q = shlex.quote
work = out + "/few"
kept = set(open(out + "/kept-runs").read().split())

from bench_common import capture, load, sh

def prepare():
    # The runs the last command added go; the journal is as it was made.
    for name in os.listdir(journal):
        if name not in kept:
            sh("rm -rf %s" % q(journal + "/" + name))
    sh("rm -rf %s %s/state && cp -a %s/linux/fs %s && sync" % (q(work), q(out + "/empty"), q(corpus), q(work)))

size = capture("du -sh %s | cut -f1" % q(journal)).strip()
files = capture("find %s -type f | wc -l" % q(journal)).strip()
print("quillfen-cli: %s (%s)" % (cli, capture("git -C %s log -1 --format='%%h %%s' | cut -c1-80" % q(os.path.dirname(cli))).strip()))
if before:
    print("before: %s" % before)
print("journal: %d runs, %s files, %s" % (len(kept), files, size))
run = "-y -q -d %s 'Linus Torvalds' 'Linus_Torvalds-Q' >/dev/null" % q(work)
cmds = [("quillfen-cli, big journal", "XDG_STATE_HOME=%s %s %s" % (q(out + "/state"), q(cli), run))]
if before:
    cmds.append(("before, big journal", "XDG_STATE_HOME=%s %s %s" % (q(out + "/state"), q(before), run)))
cmds.append(("quillfen-cli, empty journal", "XDG_STATE_HOME=%s %s %s" % (q(out + "/empty/state"), q(cli), run)))
cmds.append(("sed -i", "find %s -type f ! -name '.*' -print0 | "
             "xargs -0 sed -i 's|Linus Torvalds|Linus_Torvalds-Q|g'" % q(work)))
start_load = load()
times = {label: [] for label, _ in cmds}
for r in range(rounds):
    order = cmds[r % len(cmds):] + cmds[:r % len(cmds)]
    for label, command in order:
        prepare()
        began = time.monotonic()
        sh(command)
        times[label].append(time.monotonic() - began)
prepare()
print("load average at start: %s; at end: %s; %d rounds, alternating\n" % (start_load, load(), rounds))
print("| command | median (s) | min - max (s) |")
print("|---|---:|---:|")
for label, _ in cmds:
    t = times[label]
    print("| %s | %.3f | %.3f - %.3f |" % (label, statistics.median(t), min(t), max(t)))
sed = times["sed -i"]
print()
for label, _ in cmds[:-1]:
    ratios = [s / x for s, x in zip(sed, times[label])]
    print("sed -i / %s: median %.1f x (%.1f - %.1f)" % (label, statistics.median(ratios), min(ratios), max(ratios)))
PY
