#!/usr/bin/env bash
# Times the commit of rewritten files (grouped flushes) against sd, sed and ripgrep, each
# command alternating with the others round by round (so that a change of the shared
# machine's load hits them alike), a fresh copy of the tree before every replacing run.
# Prints, per command, the median time and its spread (min to max) over the rounds, and
# the median and spread of its ratio to the peer within each round. Not a test: it
# asserts no timing.
#
#   bash bench/cli/commit.sh                  # every section, 5 rounds
#   QUILLFEN_BENCH_ROUNDS=7 QUILLFEN_BENCH_SECTIONS="many j1" bash bench/cli/commit.sh
#   QUILLFEN_CLI_BEFORE=/path/to/older/quillfen-cli bash bench/cli/commit.sh   # adds it
#
# Corpora (git-ignored, made once from Debian's linux-source-6.1): bench/corpus/linux,
# and bench/corpus/realq, a quarter of it (drivers/gpu, drivers/net, include, fs, net,
# mm, kernel: 22,164 files). The copies live in bench/out/cli on the same disk.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

cli=${QUILLFEN_CLI:-$root/build/release/cli/quillfen-cli}
if [ -z "${QUILLFEN_CLI:-}" ]; then
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/release -j 6 --target quillfen-cli >/dev/null
fi
out=$root/bench/out/cli
mkdir -p "$out"
corpus=$root/bench/corpus
if [ ! -f "$corpus/linux.done" ]; then
  rm -rf "$corpus/linux" && mkdir -p "$corpus/linux"
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$corpus/linux" --strip-components=1
  touch "$corpus/linux.done"
fi
if [ ! -f "$corpus/realq.done" ]; then
  rm -rf "$corpus/realq" && mkdir -p "$corpus/realq/drivers"
  for d in drivers/gpu drivers/net include fs net mm kernel; do cp -a "$corpus/linux/$d" "$corpus/realq/$d"; done
  touch "$corpus/realq.done"
fi
if [ ! -f "$out/big.txt" ]; then
  # Real text: the C sources one after another, cut at 256 MiB (cat then meets a closed pipe).
  (find "$corpus/linux" -name '*.c' -print0 | LC_ALL=C sort -z | xargs -0 cat 2>/dev/null || true) |
    head -c $((256 << 20)) >"$out/big.txt"
fi
# For comparison only: every flush made a no-op, to show what durability costs.
nosync=$out/noflush.so
if [ ! -f "$nosync" ]; then
  printf '%s\n' 'int fsync(int fd) { (void)fd; return 0; }' \
    'int fdatasync(int fd) { (void)fd; return 0; }' 'int syncfs(int fd) { (void)fd; return 0; }' \
    >"$out/noflush.c"
  cc -shared -fPIC -O2 -o "$nosync" "$out/noflush.c"
fi

export QF_CLI=$cli QF_BEFORE=${QUILLFEN_CLI_BEFORE:-} QF_NOFLUSH=$nosync QF_OUT=$out QF_CORPUS=$corpus
export QF_ROUNDS=${QUILLFEN_BENCH_ROUNDS:-5} QF_SECTIONS=${QUILLFEN_BENCH_SECTIONS:-many few big j1 find}
python3 - <<'PY'
import os, shlex, statistics, subprocess, time

cli, before, noflush = os.environ["QF_CLI"], os.environ["QF_BEFORE"], os.environ["QF_NOFLUSH"]
out, corpus = os.environ["QF_OUT"], os.environ["QF_CORPUS"]
rounds, sections = int(os.environ["QF_ROUNDS"]), os.environ["QF_SECTIONS"].split()
q = shlex.quote
work = out + "/work"

def load():
    return open("/proc/loadavg").read().split()[:3]

def sh(command):
    subprocess.run(["bash", "-c", command], check=True, stdout=subprocess.DEVNULL)

def timed(command):
    start = time.monotonic()
    result = subprocess.run(["bash", "-c", command], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.monotonic() - start
    if result.returncode not in (0, 1):
        raise SystemExit("failed (%d): %s\n%s" % (result.returncode, command, result.stderr.decode()))
    return took

def bench(title, commands, peer, prepare=None):
    print("\n### %s\n" % title)
    print("load average before: %s" % " ".join(load()))
    times = {label: [] for label, _ in commands}
    ratios = {label: [] for label, _ in commands}
    for r in range(rounds):
        order = commands[r % len(commands):] + commands[:r % len(commands)]
        this = {}
        for label, command in order:
            if prepare:
                sh(prepare)
            this[label] = timed(command)
            times[label].append(this[label])
        for label in this:
            ratios[label].append(this[label] / this[peer])
    print("load average after: %s\n" % " ".join(load()))
    print("| command | median (s) | min - max (s) | ratio to %s: median | min - max |" % peer)
    print("|---|---:|---:|---:|---:|")
    for label, _ in commands:
        t, k = times[label], ratios[label]
        print("| %s | %.3f | %.3f - %.3f | %.2f | %.2f - %.2f |" % (
            label, statistics.median(t), min(t), max(t), statistics.median(k), min(k), max(k)))

def files(directory):
    return "find %s -type f ! -name '.*' -print0 | xargs -0 " % q(directory)

def replacing(src, find, repl, extra):
    cmds = [("quillfen-cli -y", "%s -y -q -d %s %s %s" % (q(cli), q(work), q(find), q(repl))),
            ("quillfen-cli -y, no flush", "LD_PRELOAD=%s %s -y -q -d %s %s %s" % (
                q(noflush), q(cli), q(work), q(find), q(repl)))]
    if before:
        cmds.append(("before: per-file flushes", "%s -y -q -d %s %s %s" % (
            q(before), q(work), q(find), q(repl))))
    cmds += extra
    cmds.append(("sd -s", files(work) + "sd -s %s %s" % (q(find), q(repl))))
    return cmds

prepare_tree = lambda src: "rm -rf %s && cp -a %s %s && sync" % (q(work), q(src), q(work))
print("quillfen-cli: %s; %d rounds, alternating; disk: %s" % (cli, rounds, subprocess.run(
    ["bash", "-c", "findmnt -no FSTYPE,OPTIONS -T %s" % q(out)], capture_output=True, text=True).stdout.strip()))

realq = corpus + "/realq"
if "many" in sections:
    bench("Replace many: realq/, include -> QF_REPLACED_X", replacing(realq, "include", "QF_REPLACED_X", []),
          "sd -s", prepare_tree(realq))
if "j1" in sections:
    cmds = [("quillfen-cli -y -j1", "%s -y -q -j1 -d %s include QF_REPLACED_X" % (q(cli), q(work))),
            ("quillfen-cli -y -j1, no flush", "LD_PRELOAD=%s %s -y -q -j1 -d %s include QF_REPLACED_X" % (
                q(noflush), q(cli), q(work)))]
    if before:
        cmds.append(("before: -j1, per-file flushes", "%s -y -q -j1 -d %s include QF_REPLACED_X" % (q(before), q(work))))
    cmds.append(("sd -s", files(work) + "sd -s include QF_REPLACED_X"))
    bench("Replace many at -j 1 (the window's walk): realq/", cmds, "sd -s", prepare_tree(realq))
if "few" in sections:
    fs = corpus + "/linux/fs"
    bench("Replace few: fs/, 'Linus Torvalds' (90 of 2,078 files)",
          replacing(fs, "Linus Torvalds", "Linus_Torvalds-Q",
                    [("sed -i", files(work) + "sed -i 's|Linus Torvalds|Linus_Torvalds-Q|g'")]),
          "sd -s", prepare_tree(fs))
if "big" in sections:
    big = out + "/big.txt"
    prep = "rm -rf %s && mkdir -p %s && cp %s %s/a.txt && sync" % (q(work), q(work), q(big), q(work))
    cmds = [(l, c) for l, c in replacing(None, "return", "RETURN", []) if not l.startswith("sd")]
    cmds.append(("sd -s", "sd -s return RETURN %s/a.txt" % q(work)))
    bench("One 256 MiB file, return -> RETURN", cmds, "sd -s", prep)
if "find" in sections:
    linux = corpus + "/linux"
    for label, text in (("rare", "Linus Torvalds"), ("frequent", "#include")):
        # --no-ignore: the kernel's .gitignore files would hide most of the tree from rg.
        cmds = [("quillfen-cli -o -j1", "%s -o -q -j1 -d %s %s >/dev/null" % (q(cli), q(linux), q(text))),
                ("rg -l -F -j1", "rg --no-ignore -l -F -j1 -- %s %s >/dev/null" % (q(text), q(linux))),
                ("quillfen-cli -o", "%s -o -q -d %s %s >/dev/null" % (q(cli), q(linux), q(text))),
                ("rg -l -F", "rg --no-ignore -l -F -- %s %s >/dev/null" % (q(text), q(linux)))]
        if before:
            cmds += [("before: -o -j1", "%s -o -q -j1 -d %s %s >/dev/null" % (q(before), q(linux), q(text))),
                     ("before: -o", "%s -o -q -d %s %s >/dev/null" % (q(before), q(linux), q(text)))]
        bench("Only finding, %s text '%s' over linux/ (warm cache)" % (label, text), cmds, "rg -l -F -j1")
sh("rm -rf %s" % q(work))
PY
