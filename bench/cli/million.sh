#!/usr/bin/env bash
# A million small files in 10,000 folders (bench/cli/make_tree.py, made once under
# bench/out/million; one file in ten holds the text, so 100,000 are listed): quillfen-cli's
# find-only at default jobs and at -j 1 against ripgrep, its replace (with its undo
# journal, in a state folder of the bench's own, emptied before each run) against sd, and
# the undo of that replace against the replace's time. Every command's peak memory (GNU
# time's maximum resident set). Rounds alternate, the order rotated each round; a replace
# and the sd run after it change the text there and back, so each round leaves the tree
# as it found it, and every replacing command changes the same 100,000 files. Prints the
# median and spread of each command, of each ratio within a round, and the load average
# before and after each table. Not a test: it asserts no timing.
#
#   bash bench/cli/million.sh                   # 5 rounds
#   QUILLFEN_BENCH_ROUNDS=7 QUILLFEN_BENCH_SECTIONS=find bash bench/cli/million.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

source "$root/bench/cli/build_cli.sh"
out=$root/bench/out/million
tree=$out/tree
if [ ! -f "$out/tree.done" ]; then
  rm -rf "$tree"
  python3 bench/cli/make_tree.py "$tree" 10000 100 10
  sync
  touch "$out/tree.done"
fi
export QF_CLI=$cli QF_OUT=$out QF_TREE=$tree QF_ROUNDS=${QUILLFEN_BENCH_ROUNDS:-5}
export QF_SECTIONS=${QUILLFEN_BENCH_SECTIONS:-find replace}
stamp=$(date +%Y%m%d-%H%M%S)
python3 - <<'PY' 2>&1 | tee "$out/report-$stamp.md"
import json, os, shlex, statistics, subprocess, time

env = os.environ
cli, out, tree = env["QF_CLI"], env["QF_OUT"], env["QF_TREE"]
rounds, sections = int(env["QF_ROUNDS"]), env["QF_SECTIONS"].split()
q = shlex.quote
state = out + "/state"
texts = ["quillfen_scale_hit", "quillfen_scale_HIT"]  # of one length: there and back
raw = {}

def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])

def capture(command):
    return subprocess.run(["bash", "-c", command], capture_output=True, text=True).stdout

def timed(command):
    """Wall seconds and peak memory (MiB) of one command, by GNU time."""
    report = out + "/time.txt"
    start = time.monotonic()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, "bash", "-c", command],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.monotonic() - start
    if result.returncode not in (0, 1):
        raise SystemExit("failed (%d): %s\n%s" % (result.returncode, command, result.stderr.decode()[-2000:]))
    return took, int(open(report).read().split()[-1]) / 1024

def table(key, title, times, peaks, ratios, start_load, began):
    print("\n### %s\n" % title)
    print("load average at start: %s; at end: %s; %d rounds, alternating, %.0f s\n" % (
        start_load, load(), rounds, time.monotonic() - began))
    print("| command | median (s) | min - max (s) | peak memory, median (MiB) | max (MiB) |")
    print("|---|---:|---:|---:|---:|")
    for label, t in times.items():
        print("| %s | %.3f | %.3f - %.3f | %.1f | %.1f |" % (
            label, statistics.median(t), min(t), max(t), statistics.median(peaks[label]), max(peaks[label])))
    print("\n| ratio (same round) | median | min - max |")
    print("|---|---:|---:|")
    for name, k in ratios.items():
        print("| %s | %.2f | %.2f - %.2f |" % (name, statistics.median(k), min(k), max(k)))
    raw[key] = {"title": title, "load": [start_load, load()], "times": times, "peaks": peaks,
                "ratios": ratios}
    json.dump(raw, open(out + "/raw.json", "w"), indent=1)

print("# million.sh, %s" % time.strftime("%Y-%m-%d %H:%M:%S %Z"))
print("quillfen-cli: %s (%s)" % (cli, capture("git log -1 --format='%h %s' | cut -c1-90").strip()))
print("machine: %s cores; tools: %s, %s" % (
    os.cpu_count(), capture("sd --version").strip(), capture("rg --version | head -1").strip()))
files = int(capture("find %s -type f | wc -l" % q(tree)))
print("tree: %d files in %d folders" % (files, len(os.listdir(tree))))

# Which of the two texts the tree holds now (an interrupted bench may leave either).
now = 0 if capture("rg -l -F -m1 %s %s | head -1" % (q(texts[0]), q(tree))).strip() else 1

if "find" in sections:
    text = texts[now]
    a = capture("%s -o -q -d %s/ %s | LC_ALL=C sort | md5sum" % (q(cli), q(tree), q(text)))
    b = capture("rg --no-ignore -l -F -- %s %s/ | LC_ALL=C sort | md5sum" % (q(text), q(tree)))
    n = len(capture("%s -o -q -d %s %s" % (q(cli), q(tree), q(text))).splitlines())
    print("\nfind '%s': %d files listed; the same files as rg: %s" % (text, n, "yes" if a == b else "NO"))
    cmds = [("quillfen-cli -o", "%s -o -q -d %s %s" % (q(cli), q(tree), q(text))),
            ("rg -l -F", "rg --no-ignore -l -F -- %s %s" % (q(text), q(tree))),
            ("quillfen-cli -o -j1", "%s -o -q -j1 -d %s %s" % (q(cli), q(tree), q(text))),
            ("rg -l -F -j1", "rg --no-ignore -l -F -j1 -- %s %s" % (q(text), q(tree)))]
    times = {label: [] for label, _ in cmds}
    peaks = {label: [] for label, _ in cmds}
    start_load, began = load(), time.monotonic()
    for r in range(rounds):
        for label, command in cmds[r % len(cmds):] + cmds[:r % len(cmds)]:
            took, peak = timed(command + " >/dev/null")
            times[label].append(took)
            peaks[label].append(peak)
    ratios = {"%s / %s" % (a, b): [x / y for x, y in zip(times[a], times[b])]
              for a, b in (("quillfen-cli -o", "rg -l -F"), ("quillfen-cli -o -j1", "rg -l -F -j1"))}
    table("find", "Find only, a million files, 100,000 listed", times, peaks, ratios, start_load, began)

if "replace" in sections:
    times = {"quillfen-cli -y": [], "undo of that run": [], "sd -s": []}
    peaks = {label: [] for label in times}
    start_load, began = load(), time.monotonic()
    listed = []
    for r in range(rounds):
        for first in (["qf", "sd"] if r % 2 == 0 else ["sd", "qf"]):
            find, repl = texts[now], texts[1 - now]
            if first == "qf":
                capture("rm -rf %s; sync" % q(state))
                took, peak = timed("XDG_STATE_HOME=%s %s -y -q -d %s %s %s >%s/listed.txt" % (
                    q(state), q(cli), q(tree), q(find), q(repl), q(out)))
                listed.append(len(open(out + "/listed.txt").read().splitlines()))
                times["quillfen-cli -y"].append(took)
                peaks["quillfen-cli -y"].append(peak)
                capture("sync")
                took, peak = timed("XDG_STATE_HOME=%s %s --undo -y -q" % (q(state), q(cli)))
                times["undo of that run"].append(took)
                peaks["undo of that run"].append(peak)
                # The undo put the text back; the tree is as before the run.
                capture("sync")
                # The same change again, untimed, so that sd's run below has its text.
                subprocess.run(["bash", "-c", "find %s -type f -print0 | xargs -0 sd -s %s %s" % (
                    q(tree), q(find), q(repl))], check=True)
                now = 1 - now
            else:
                capture("sync")
                took, peak = timed("find %s -type f -print0 | xargs -0 sd -s %s %s" % (
                    q(tree), q(find), q(repl)))
                times["sd -s"].append(took)
                peaks["sd -s"].append(peak)
                now = 1 - now
    print("\nquillfen-cli listed %s files in its runs" % sorted(set(listed)))
    ratios = {"quillfen-cli -y / sd -s": [x / y for x, y in zip(times["quillfen-cli -y"], times["sd -s"])],
              "undo / its run": [x / y for x, y in zip(times["undo of that run"], times["quillfen-cli -y"])]}
    table("replace", "Replace in 100,000 of a million files (each made durable; undo journal kept)",
          times, peaks, ratios, start_load, began)
PY
