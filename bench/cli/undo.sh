#!/usr/bin/env bash
# Times what the undo journal costs a replace run, and how long the undo of that run
# takes, on the replace benchmark's tree (a quarter of the kernel sources, the frequent
# text "#include": about 17,000 files changed). Each round: a run without a journal (its
# state folder is a plain file, so the journal cannot be written: the run replaces and
# says so), and a run with its journal followed by the undo of that run, the two in
# turn first; a fresh copy of the tree, synced, before each run. Prints the median and spread of each, and the
# median of the ratio within a round, with the load average. With QUILLFEN_PEER_CLI
# (another build of quillfen-cli, say the one before a change), each round also times a
# journaled run and its undo by that build, the two builds in turn first. Not a test: it
# asserts no timing.
#
#   bash bench/cli/undo.sh                      # 5 rounds
#   QUILLFEN_BENCH_ROUNDS=7 QUILLFEN_CORPUS=/some/tree bash bench/cli/undo.sh
#   QUILLFEN_PEER_CLI=/path/to/older/quillfen-cli bash bench/cli/undo.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

source "$root/bench/cli/build_cli.sh"
out=$root/bench/out/undo
mkdir -p "$out"
corpus=${QUILLFEN_CORPUS:-$root/bench/corpus/realq}
if [ -z "${QUILLFEN_CORPUS:-}" ] && [ ! -f "$root/bench/corpus/realq.done" ]; then
  linux=$root/bench/corpus/linux
  if [ ! -f "$root/bench/corpus/linux.done" ]; then
    rm -rf "$linux" && mkdir -p "$linux"
    tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$linux" --strip-components=1
    touch "$root/bench/corpus/linux.done"
  fi
  rm -rf "$corpus" && mkdir -p "$corpus/drivers"
  for d in drivers/gpu drivers/net include fs net mm kernel; do cp -a "$linux/$d" "$corpus/$d"; done
  touch "$root/bench/corpus/realq.done"
fi

export QF_CLI=$cli QF_PEER=${QUILLFEN_PEER_CLI:-} QF_OUT=$out QF_CORPUS=$corpus QF_ROUNDS=${QUILLFEN_BENCH_ROUNDS:-5}
python3 - <<'PY'
import os, shutil, statistics, subprocess, time

cli, out, corpus = os.environ["QF_CLI"], os.environ["QF_OUT"], os.environ["QF_CORPUS"]
peer = os.environ.get("QF_PEER", "")
rounds = int(os.environ["QF_ROUNDS"])
work, state, blocked = f"{out}/work", f"{out}/state", f"{out}/no-journal"
open(blocked, "w").write("a file: no journal can be made under it\n")

def fresh():
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(state, ignore_errors=True)
    subprocess.run(["cp", "-a", corpus, work], check=True)
    subprocess.run(["sync"], check=True)

def timed(args, home, expect, program=cli):
    env = dict(os.environ, XDG_STATE_HOME=home)
    start = time.monotonic()
    done = subprocess.run([program] + args, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    took = time.monotonic() - start
    if done.returncode not in expect:
        raise SystemExit(f"{args}: status {done.returncode}: {done.stderr[-500:]}")
    return took, done.stderr

replace = ["-y", "-q", "-d", work, "#include", "#include-Q"]
times = {"no journal": [], "journal": [], "undo": []}
ratios, undo_ratios, peer_ratios, loads = [], [], [], []
files = None
for r in range(rounds):
    loads.append(os.getloadavg()[0])
    def without():
        fresh()
        took, err = timed(replace, blocked, {0})
        assert "cannot be undone" in err, err
        return took
    def journaled(program=cli):
        global files
        fresh()
        took, _ = timed(replace, state, {0}, program)
        runs = subprocess.run([program, "--runs"], env=dict(os.environ, XDG_STATE_HOME=state),
                              capture_output=True, text=True, check=True).stdout.splitlines()
        files = runs[0].split("\t")[5]
        undo, err = timed(["--undo", "-y", "-q"], state, {0}, program)
        left = subprocess.run(["grep", "-rlF", "#include-Q", work], capture_output=True).stdout
        assert not left, "files left changed after the undo"
        return took, undo
    # Which goes first alternates, so that neither always follows the other's writes.
    def ours():
        global plain, kept, undo
        if r % 2 == 0:
            plain = without()
            kept, undo = journaled()
        else:
            kept, undo = journaled()
            plain = without()
    def theirs():
        global peer_kept, peer_undo
        peer_kept, peer_undo = journaled(peer)
    order = [ours, theirs] if r % 2 == 0 else [theirs, ours]
    for step in order:
        if step is ours or peer:
            step()
    times["no journal"].append(plain); times["journal"].append(kept); times["undo"].append(undo)
    ratios.append(kept / plain); undo_ratios.append(undo / kept)
    line = (f"round {r + 1}: no journal {plain:.2f} s, journal {kept:.2f} s, undo {undo:.2f} s "
            f"({files})")
    if peer:
        times.setdefault("peer journal", []).append(peer_kept)
        times.setdefault("peer undo", []).append(peer_undo)
        peer_ratios.append(peer_undo / peer_kept)
        line += f"; peer: journal {peer_kept:.2f} s, undo {peer_undo:.2f} s"
    print(line + f", load {loads[-1]:.1f}", flush=True)

print(f"\ncorpus {corpus}, {files} changed, {rounds} rounds, load average "
      f"{min(loads):.1f} to {max(loads):.1f}")
for name, values in times.items():
    print(f"{name:>11}: median {statistics.median(values):.2f} s "
          f"({min(values):.2f} to {max(values):.2f})")
print(f"journal / no journal, within a round: median {statistics.median(ratios):.3f} "
      f"({min(ratios):.3f} to {max(ratios):.3f})")
print(f"undo / journaled run, within a round: median {statistics.median(undo_ratios):.3f} "
      f"({min(undo_ratios):.3f} to {max(undo_ratios):.3f})")
if peer:
    print(f"peer {peer}: undo / journaled run, within a round: median "
          f"{statistics.median(peer_ratios):.3f} ({min(peer_ratios):.3f} to {max(peer_ratios):.3f})")
shutil.rmtree(work, ignore_errors=True)
shutil.rmtree(state, ignore_errors=True)
PY
