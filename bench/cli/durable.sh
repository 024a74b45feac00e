#!/usr/bin/env bash
# What durable replacing costs, against the tools people would pick instead: quillfen-cli
# against sd, sed -i and ripgrep, and against itself with every flush made a no-op (an
# LD_PRELOAD shim built from bench/cli/noflush.c: a yardstick, not a mode of the
# program). Each table is one run: its commands alternate round by round (the order
# rotated every round, a fresh synced copy of the tree before every replacing command),
# so that a change of the shared machine's load hits them alike. Prints per command the
# median time and its spread (min to max, and the interquartile range), the median CPU
# time, and the median and spread of each ratio taken within a round; the load average
# before and after every table. Before timing, every replacing tool runs once on its own
# copy and its tree is compared with quillfen-cli's by `diff -r`. Not a test: it asserts
# no timing.
#
#   bash bench/cli/durable.sh                       # every section, 5 rounds
#   QUILLFEN_BENCH_ROUNDS=7 QUILLFEN_BENCH_SECTIONS="many j1" bash bench/cli/durable.sh
#   QUILLFEN_CLI_BEFORE=/path/to/older/quillfen-cli bash bench/cli/durable.sh  # adds it
#
# Sections: disk (mount options, device, flush latency), many, j1, few, big, find,
# window (bench/ui), journal (the undo journal's cost and the undo's time; only with a
# quillfen-cli that has --undo). The copy of an older build given by QUILLFEN_CLI_BEFORE
# (default: bench/out/before/quillfen-cli when it exists) joins the replacing tables named
# by QUILLFEN_BEFORE_SECTIONS (default "many few big": at -j 1 an older build with a flush
# per file takes minutes a table; "find" adds it to the find tables, at -j 1 and all cores).
#
# Corpora (git-ignored, made once from Debian's linux-source-6.1 in /usr/src):
# bench/corpus/linux, the whole tree, and bench/corpus/realq, a fixed quarter of it: the
# top-level directories fs, include, kernel, mm, net and drivers/gpu, drivers/net
# (22,164 files, 756 MiB). The copies and results live in bench/out (same disk).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

source "$root/bench/cli/build_cli.sh"
before=${QUILLFEN_CLI_BEFORE-}
if [ -z "${QUILLFEN_CLI_BEFORE+set}" ] && [ -x "$root/bench/out/before/quillfen-cli" ]; then
  before=$root/bench/out/before/quillfen-cli
fi
out=$root/bench/out/durable
mkdir -p "$out"
corpus=$root/bench/corpus
if [ ! -f "$corpus/linux.done" ]; then
  rm -rf "$corpus/linux" && mkdir -p "$corpus/linux"
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$corpus/linux" --strip-components=1
  touch "$corpus/linux.done"
fi
if [ ! -f "$corpus/realq.done" ]; then
  rm -rf "$corpus/realq" && mkdir -p "$corpus/realq/drivers"
  for d in drivers/gpu drivers/net include fs net mm kernel; do
    cp -a "$corpus/linux/$d" "$corpus/realq/$d"
  done
  touch "$corpus/realq.done"
fi
if [ ! -f "$out/big.txt" ]; then
  # Real text: the C sources one after another in name order, cut at 256 MiB.
  (find "$corpus/linux" -name '*.c' -print0 | LC_ALL=C sort -z | xargs -0 cat 2>/dev/null || true) |
    head -c $((256 << 20)) >"$out/big.txt"
fi
cc -shared -fPIC -O2 -o "$out/noflush.so" bench/cli/noflush.c
cc -O2 -o "$out/flush_latency" bench/cli/flush_latency.c

export QF_CLI=$cli QF_BEFORE=$before QF_NOFLUSH=$out/noflush.so QF_OUT=$out QF_CORPUS=$corpus
export QF_ROOT=$root QF_ROUNDS=${QUILLFEN_BENCH_ROUNDS:-5}
export QF_BEFORE_SECTIONS=${QUILLFEN_BEFORE_SECTIONS:-many few big}
export QF_SECTIONS=${QUILLFEN_BENCH_SECTIONS:-disk many j1 few big find window journal}
stamp=$(date +%Y%m%d-%H%M%S)
PYTHONPATH="$root/bench/cli" python3 - <<'PY' 2>&1 | tee "$out/report-$stamp.md"
import json, os, resource, shlex, statistics, subprocess, time

env = os.environ
cli, before, noflush = env["QF_CLI"], env["QF_BEFORE"], env["QF_NOFLUSH"]
out, corpus, root = env["QF_OUT"], env["QF_CORPUS"], env["QF_ROOT"]
rounds, sections = int(env["QF_ROUNDS"]), env["QF_SECTIONS"].split()
before_sections = env["QF_BEFORE_SECTIONS"].split()
q = shlex.quote
work, ref = out + "/work", out + "/ref"
raw = {}

from bench_common import capture, load, sh

def timed(command):
    """Wall and CPU (user + system of the children) seconds of one command."""
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run(["bash", "-c", command], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.monotonic() - start
    now = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode not in (0, 1):
        raise SystemExit("failed (%d): %s\n%s" % (result.returncode, command, result.stderr.decode()[-2000:]))
    return took, (now.ru_utime - used.ru_utime) + (now.ru_stime - used.ru_stime)

def quartiles(values):
    if len(values) < 4:
        return min(values), max(values)
    q1, _, q3 = statistics.quantiles(values, n=4)
    return q1, q3

def bench(key, title, commands, pairs, prepare=None):
    """commands: [(label, command)]; pairs: [(label, peer label)] whose ratio is taken
    within each round."""
    print("\n### %s\n" % title)
    start_load = load()
    began = time.monotonic()
    times = {label: [] for label, _ in commands}
    cpus = {label: [] for label, _ in commands}
    for r in range(rounds):
        order = commands[r % len(commands):] + commands[:r % len(commands)]
        for label, command in order:
            if prepare:
                sh(prepare)
            wall, cpu = timed(command)
            times[label].append(wall)
            cpus[label].append(cpu)
    ratios = {(a, b): [x / y for x, y in zip(times[a], times[b])] for a, b in pairs}
    print("load average at start: %s; at end: %s; %d rounds, alternating, %.0f s\n" % (
        start_load, load(), rounds, time.monotonic() - began))
    print("| command | median (s) | min - max (s) | IQR (s) | CPU median (s) |")
    print("|---|---:|---:|---:|---:|")
    for label, _ in commands:
        t = times[label]
        print("| %s | %.3f | %.3f - %.3f | %.3f - %.3f | %.2f |" % (
            label, statistics.median(t), min(t), max(t), *quartiles(t), statistics.median(cpus[label])))
    print("\n| ratio (same round) | median | min - max |")
    print("|---|---:|---:|")
    for (a, b), k in ratios.items():
        print("| %s / %s | %.2f | %.2f - %.2f |" % (a, b, statistics.median(k), min(k), max(k)))
    raw[key] = {"title": title, "load": [start_load, load()], "times": times, "cpu": cpus,
                "commands": dict(commands),
                "ratios": {"%s / %s" % p: k for p, k in ratios.items()}}
    json.dump(raw, open(out + "/raw.json", "w"), indent=1)
    sys_flush()

def sys_flush():
    import sys
    sys.stdout.flush()

def files(directory):
    # The regular files quillfen-cli selects with its default filter: not the hidden ones.
    return "find %s -type f ! -name '.*' -print0 | xargs -0 " % q(directory)

def fresh(src):
    return "rm -rf %s && cp -a %s %s && sync" % (q(work), q(src), q(work))

def check_bytes(original, prepare, reference, others):
    """Runs quillfen-cli once, keeps its tree, then every other replacing command on a
    fresh copy: are the trees equal (diff -r)?"""
    sh(prepare)
    listed = len(capture(reference).splitlines())
    sh("rm -rf %s && mv %s %s" % (q(ref), q(work), q(ref)))
    if original:
        # Links are compared as links: the tree holds links to files that change.
        changed = len(capture("diff -rq --no-dereference %s %s" % (q(original), q(ref))).splitlines())
        print("quillfen-cli changed %d files (diff -rq against the original) and listed %d" % (changed, listed))
    else:
        print("quillfen-cli listed %d files" % listed)
    for label, command in others:
        sh(prepare)
        sh(command + " >/dev/null 2>&1 || true")
        differ = capture("diff -rq %s %s" % (q(ref), q(work))).splitlines()
        print("same bytes as quillfen-cli (diff -r): %s %s" % (
            label, "yes" if not differ else "NO (%d differ, e.g. %s)" % (len(differ), differ[0])))
    sh("rm -rf %s" % q(ref))
    sys_flush()

def qf(binary, args, directory, find, repl, preload=None):
    pre = "LD_PRELOAD=%s " % q(preload) if preload else ""
    return "%s%s -y -q %s-d %s %s %s" % (pre, q(binary), args, q(directory), q(find), q(repl))

def replacing(key, title, src, find, repl, jobs="", peers=(), prepare=None, target=None):
    before = env["QF_BEFORE"] if key in before_sections else ""
    target = target or work
    d = target if not target.endswith(".txt") else os.path.dirname(target)
    cmds = [("quillfen-cli" + jobs, qf(cli, jobs.strip() + " " if jobs else "", d, find, repl)),
            ("quillfen-cli%s, no flush" % jobs, qf(cli, jobs.strip() + " " if jobs else "", d, find, repl, noflush))]
    if before:
        cmds.append(("before" + jobs, qf(before, jobs.strip() + " " if jobs else "", d, find, repl)))
    sd = ("sd -s", (files(target) if target == work else "") + "sd -s %s %s%s" % (
        q(find), q(repl), "" if target == work else " " + q(target)))
    cmds.append(sd)
    cmds += list(peers)
    prepare = prepare or fresh(src)
    check_bytes(src if target == work else None, prepare,
                cmds[0][1].replace(" -q ", " "), [c for c in cmds[1:]])
    pairs = [(cmds[0][0], "sd -s"), (cmds[0][0], cmds[1][0])]
    if before:
        pairs += [("before" + jobs, "sd -s"), (cmds[0][0], "before" + jobs)]
    pairs += [(cmds[0][0], label) for label, _ in peers]
    bench(key, title, cmds, pairs, prepare)

print("# durable.sh, %s" % time.strftime("%Y-%m-%d %H:%M:%S %Z"))
print("quillfen-cli: %s (%s)" % (cli, capture("git -C %s log -1 --format='%%h %%s' | cut -c1-90" % q(root)).strip()))
if before:
    print("before: %s (%s)" % (before, capture("cat %s/commit 2>/dev/null" % q(os.path.dirname(before))).strip()))
print("machine: %s cores, %s; tools: %s, %s, %s" % (
    os.cpu_count(), capture("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2").strip(),
    capture("sd --version").strip(), capture("rg --version | head -1").strip(),
    capture("sed --version | head -1").strip()))
print("load average at start: %s" % load())

if "disk" in sections:
    print("\n### The disk under bench/out\n")
    print("```")
    print(capture("findmnt -T %s; df -h %s | tail -1" % (q(out), q(out))).rstrip())
    dev = capture("findmnt -no SOURCE -T %s" % q(out)).strip().split("/")[-1]
    print("device %s: rotational %s, write cache '%s', scheduler %s" % (dev,
          capture("cat /sys/block/%s/queue/rotational" % dev).strip(),
          capture("cat /sys/block/%s/queue/write_cache" % dev).strip(),
          capture("cat /sys/block/%s/queue/scheduler" % dev).strip()))
    print(capture("%s/flush_latency %s 300" % (q(out), q(out))).rstrip())
    print("dd bs=4k count=500 oflag=dsync: " + capture(
        "dd if=/dev/zero of=%s/dd.tmp bs=4k count=500 oflag=dsync 2>&1 | tail -1; rm -f %s/dd.tmp"
        % (q(out), q(out))).strip())
    print("```")

realq = corpus + "/realq"
if "many" in sections:
    replacing("many", "Replace many: realq/, include -> QF_REPLACED_X, default jobs",
              realq, "include", "QF_REPLACED_X")
if "j1" in sections:
    replacing("j1", "Replace many at -j 1 (the window's walk): realq/, include -> QF_REPLACED_X",
              realq, "include", "QF_REPLACED_X", jobs=" -j1")
if "few" in sections:
    fs = corpus + "/linux/fs"
    replacing("few", "Replace few: fs/ of the kernel, 'Linus Torvalds' -> 'Linus_Torvalds-Q'",
              fs, "Linus Torvalds", "Linus_Torvalds-Q",
              peers=[("sed -i", files(work) + "sed -i 's|Linus Torvalds|Linus_Torvalds-Q|g'")])
if "big" in sections:
    big = out + "/big.txt"
    prep = "rm -rf %s && mkdir -p %s && cp %s %s/a.txt && sync" % (q(work), q(work), q(big), q(work))
    replacing("big", "One file of 256 MiB (C sources), return -> RETURN", big, "return", "RETURN",
              prepare=prep, target=work + "/a.txt")
if "find" in sections:
    linux = corpus + "/linux"
    for label, text in (("rare", "Linus Torvalds"), ("frequent", "#include")):
        a = capture("%s -o -q -d %s/ %s | LC_ALL=C sort | md5sum" % (q(cli), q(linux), q(text)))
        b = capture("rg --no-ignore -l -F -- %s %s/ | LC_ALL=C sort | md5sum" % (q(text), q(linux)))
        n = len(capture("%s -o -q -d %s %s" % (q(cli), q(linux), q(text))).splitlines())
        print("\nfind %s '%s': %d files listed; the same files as rg: %s" % (label, text, n, "yes" if a == b else "NO"))
        cmds = [("quillfen-cli -o -j1", "%s -o -q -j1 -d %s %s >/dev/null" % (q(cli), q(linux), q(text))),
                ("rg -l -F -j1", "rg --no-ignore -l -F -j1 -- %s %s >/dev/null" % (q(text), q(linux))),
                ("quillfen-cli -o", "%s -o -q -d %s %s >/dev/null" % (q(cli), q(linux), q(text))),
                ("rg -l -F", "rg --no-ignore -l -F -- %s %s >/dev/null" % (q(text), q(linux)))]
        pairs = [("quillfen-cli -o -j1", "rg -l -F -j1"), ("quillfen-cli -o", "rg -l -F")]
        if before and "find" in before_sections:
            # The older build in the same rounds: its ratios to rg and the new build's to it.
            cmds += [("before -o -j1", "%s -o -q -j1 -d %s %s >/dev/null" % (q(before), q(linux), q(text))),
                     ("before -o", "%s -o -q -d %s %s >/dev/null" % (q(before), q(linux), q(text)))]
            pairs += [("before -o -j1", "rg -l -F -j1"), ("before -o", "rg -l -F"),
                      ("quillfen-cli -o -j1", "before -o -j1"), ("quillfen-cli -o", "before -o")]
        sh("rg --no-ignore -l -F -- %s %s >/dev/null || true" % (q(text), q(linux)))  # warm cache
        bench("find-" + label, "Find only, %s text '%s': the whole kernel tree" % (label, text), cmds,
              pairs)
if "window" in sections:
    print("\n### The window's run against the engine alone (bench/ui/run.sh)\n")
    start_load = load()
    report = out + "/window.json"
    sh("bash %s/bench/ui/run.sh build/release --benchmark_filter=Window --benchmark_out=%s "
       "--benchmark_out_format=json >/dev/null" % (q(root), q(report)))
    print("load average at start: %s; at end: %s\n" % (start_load, load()))
    print("| window benchmark | pairs | window / engine: median | min - max | worst event delay (ms) |")
    print("|---|---:|---:|---:|---:|")
    data = json.load(open(report))["benchmarks"]
    for b in data:
        print("| %s | %d | %.2f | %.2f - %.2f | %.1f |" % (
            b["name"], b.get("pairs", 0), b["window_to_engine"], b.get("ratio_min", 0),
            b.get("ratio_max", 0), b["worst_event_delay_ms"]))
    raw["window"] = data
    json.dump(raw, open(out + "/raw.json", "w"), indent=1)
if "journal" in sections:
    if "--undo" not in capture("%s --help" % q(cli)):
        print("\n(journal: this quillfen-cli has no --undo; section passed over)")
    else:
        # With a journal: XDG_STATE_HOME a fresh folder on the same file system. Without:
        # XDG_STATE_HOME a plain file, so that no journal can be made (the run replaces and
        # says it cannot be undone).
        state, blocked = out + "/state", out + "/no-journal"
        open(blocked, "w").write("a file: no journal can be made under it\n")
        prep = fresh(realq) + " && rm -rf %s && mkdir %s" % (q(state), q(state))
        run = qf(cli, "", work, "include", "QF_REPLACED_X")
        cmds = [("journal", "XDG_STATE_HOME=%s %s" % (q(state), run)),
                ("no journal", "XDG_STATE_HOME=%s %s" % (q(blocked), run))]
        bench("journal", "The undo journal's cost: realq/, include -> QF_REPLACED_X", cmds,
              [("journal", "no journal")], prep)
        # The undo of a run against the run itself, paired within each round.
        print("\n### The undo of that run against the run\n")
        start_load = load()
        runs, undos = [], []
        for r in range(rounds):
            sh(prep)
            runs.append(timed("XDG_STATE_HOME=%s %s" % (q(state), run))[0])
            undos.append(timed("XDG_STATE_HOME=%s %s --undo -y -q" % (q(state), q(cli)))[0])
            differ = capture("diff -rq %s %s | wc -l" % (q(realq), q(work))).strip()
            if differ != "0":
                print("after undo %d: %s files differ from the original" % (r, differ))
        k = [u / x for u, x in zip(undos, runs)]
        print("load average at start: %s; at end: %s\n" % (start_load, load()))
        print("| | median (s) | min - max (s) |")
        print("|---|---:|---:|")
        print("| run (journal) | %.3f | %.3f - %.3f |" % (statistics.median(runs), min(runs), max(runs)))
        print("| --undo -y | %.3f | %.3f - %.3f |" % (statistics.median(undos), min(undos), max(undos)))
        print("| undo / run | %.2f | %.2f - %.2f |" % (statistics.median(k), min(k), max(k)))
        print("\nevery undo gave back the original tree byte for byte (diff -rq) unless said above")
        raw["undo"] = {"run": runs, "undo": undos}
        json.dump(raw, open(out + "/raw.json", "w"), indent=1)
sh("rm -rf %s" % q(work))
print("\nload average at the end: %s" % load())
PY
echo "report: $out/report-$stamp.md; raw times: $out/raw.json"
