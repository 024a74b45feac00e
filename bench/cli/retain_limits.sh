#!/usr/bin/env bash
# What a journal at its limits costs a replace of many files: "replace many" (realq/,
# include <-> includX, about 17,000 files changed) with a journal that keeps
# QUILLFEN_LIMIT_RUNS runs (KeepRuns) and holds that many runs of the same replace, so
# that every timed run drops the oldest (about 17,000 kept originals to remove), against
# the same run with an empty journal, and, when QUILLFEN_CLI_BEFORE names one, an older
# build at the same limits. Each command has a copy of realq/ of its own, whose replace
# goes one way and back round by round; the commands alternate (order rotated), the disk
# is synced before each, and after each the removal its run left to the background is
# waited for (not timed) so that no round pays for another's. Not a test: it asserts no
# timing.
#
#   flock /work/bench.lock bash bench/cli/retain_limits.sh
#   QUILLFEN_CLI_BEFORE=/path/to/older/quillfen-cli QUILLFEN_BENCH_ROUNDS=7 bash bench/cli/retain_limits.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cli=${QUILLFEN_CLI:-$root/build/release/cli/quillfen-cli}
before=${QUILLFEN_CLI_BEFORE:-}
rounds=${QUILLFEN_BENCH_ROUNDS:-5}
limit=${QUILLFEN_LIMIT_RUNS:-2}
out=$root/bench/out/retain_limits
corpus=$root/bench/corpus
rm -rf "$out"
mkdir -p "$out/cwd"
cat >"$out/cwd/Quillfen.ini" <<INI
[Undo]
KeepDays=36500
KeepRuns=$limit
KeepPercentOfFree=100
KeepBytes=18446744073709551615
INI
cd "$out/cwd"

export QF_CLI=$cli QF_BEFORE=$before QF_OUT=$out QF_CORPUS=$corpus QF_ROUNDS=$rounds QF_LIMIT=$limit
PYTHONPATH="$root/bench/cli" python3 - <<'PY'
import os, shlex, statistics, subprocess, time

env = os.environ
cli, before, out, corpus = env["QF_CLI"], env["QF_BEFORE"], env["QF_OUT"], env["QF_CORPUS"]
rounds, limit = int(env["QF_ROUNDS"]), int(env["QF_LIMIT"])
q = shlex.quote

from bench_common import capture, load, sh

class Command:
    def __init__(self, label, program, name, keep):
        self.label, self.program, self.keep = label, program, keep
        self.tree = "%s/%s/tree" % (out, name)
        self.state = "%s/%s/state" % (out, name)
        self.journal = self.state + "/quillfen/runs"
        self.forward = True
        self.times = []
        sh("mkdir -p %s && cp -a %s/realq %s" % (q(out + "/" + name), q(corpus), q(self.tree)))
        # The journal at its limits: as many runs as it keeps, each of every file.
        for _ in range(limit if keep else 0):
            self.run()
        self.settle()

    def run(self):
        find, replace = ("include", "includX") if self.forward else ("includX", "include")
        self.forward = not self.forward
        sh("XDG_STATE_HOME=%s %s -y -q -d %s %s %s >/dev/null" %
           (q(self.state), q(self.program), q(self.tree), find, replace))

    def settle(self):
        # The removal the run left to its detached process, then the empty journal's run.
        while any(n.startswith(".drop-") for n in os.listdir(self.journal)) if os.path.isdir(self.journal) else False:
            time.sleep(0.05)
        if not self.keep:
            sh("rm -rf %s" % q(self.state))
        sh("sync")

    def runs(self):
        return len([n for n in os.listdir(self.journal) if not n.startswith(".")]) if os.path.isdir(self.journal) else 0

print("quillfen-cli: %s (%s)" % (cli, capture("git -C %s log -1 --format='%%h %%s' | cut -c1-80" % q(os.path.dirname(cli))).strip()))
if before:
    print("before: %s" % before)
cmds = [Command("quillfen-cli, journal at its limits", cli, "limits", True)]
if before:
    cmds.append(Command("before, journal at its limits", before, "before", True))
cmds.append(Command("quillfen-cli, empty journal", cli, "empty", False))
changed = capture("grep -rlF include %s | wc -l" % q(cmds[0].tree)).strip() or "?"
print("tree: realq/, about %s files hold the text; KeepRuns=%d, %d runs kept" % (changed, limit, cmds[0].runs()))
start_load = load()
for r in range(rounds):
    order = cmds[r % len(cmds):] + cmds[:r % len(cmds)]
    for c in order:
        began = time.monotonic()
        c.run()
        c.times.append(time.monotonic() - began)
        c.settle()
        if c.keep and c.runs() != limit:
            raise SystemExit("%s: %d runs kept, not %d" % (c.label, c.runs(), limit))
print("processors: %d; load average at start: %s; at end: %s; %d rounds, alternating\n" %
      (os.cpu_count(), start_load, load(), rounds))
print("| command | median (s) | min - max (s) |")
print("|---|---:|---:|")
for c in cmds:
    print("| %s | %.3f | %.3f - %.3f |" % (c.label, statistics.median(c.times), min(c.times), max(c.times)))
empty = cmds[-1].times
print()
for c in cmds[:-1]:
    ratios = [x / e for x, e in zip(c.times, empty)]
    print("%s / empty journal: median %.2f x (%.2f - %.2f)" % (c.label, statistics.median(ratios), min(ratios), max(ratios)))
PY
rm -rf "$out"
