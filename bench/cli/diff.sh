#!/usr/bin/env bash
# Times `quillfen-cli --diff` on the replace-many tree (realq/, include -> QF_REPLACED_X)
# against `git diff --no-index` of that tree and its replaced copy, made beforehand (git
# reads both trees; quillfen-cli reads one and makes the other's bytes as it goes).
# Warm cache, rounds alternating the order of the commands, medians and the ratios taken
# within each round. Not a test: it asserts no timing.
#
#   bash bench/cli/diff.sh
#   QUILLFEN_DIFF_TREE=/some/tree QUILLFEN_BENCH_ROUNDS=7 bash bench/cli/diff.sh
#
# The trees are copied into bench/out/diff (git-ignored); bench/corpus stays as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cli=${QUILLFEN_CLI:-$root/build/release/cli/quillfen-cli}
src=${QUILLFEN_DIFF_TREE:-$root/bench/corpus/realq}
find_text=${QUILLFEN_DIFF_FIND:-include}
replace_text=${QUILLFEN_DIFF_REPLACE:-QF_REPLACED_X}
rounds=${QUILLFEN_BENCH_ROUNDS:-5}
out=$root/bench/out/diff
[ -x "$cli" ] || { echo "diff.sh: no $cli (build it first)" >&2; exit 2; }
[ -d "$src" ] || { echo "diff.sh: no tree $src" >&2; exit 2; }

rm -rf "$out"
mkdir -p "$out"
cp -a "$src" "$out/a"
cp -a "$src" "$out/b"
# The replaced copy, with its journal kept here rather than in the user's state folder.
XDG_STATE_HOME=$out/state "$cli" -y -q "$find_text" "$replace_text" -d "$out/b" >/dev/null
rm -rf "$out/state"
files=$(find "$out/a" -type f | wc -l)
bytes=$(du -sb --apparent-size "$out/a" | cut -f1)
echo "diff.sh: $(date -u '+%F %T') UTC, $src ($files files, $((bytes >> 20)) MiB), $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "quillfen-cli: $cli ($(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'))"

QF_CLI=$cli QF_OUT=$out QF_FIND=$find_text QF_REPLACE=$replace_text QF_ROUNDS=$rounds python3 - <<'PY'
import os, statistics, subprocess, time

cli, out = os.environ["QF_CLI"], os.environ["QF_OUT"]
find, replace = os.environ["QF_FIND"], os.environ["QF_REPLACE"]
rounds = int(os.environ["QF_ROUNDS"])
commands = {
    "quillfen-cli --diff": [cli, "--diff", "-q", "-d", "a", find, replace],
    "quillfen-cli --diff -j 1": [cli, "--diff", "-q", "-j", "1", "-d", "a", find, replace],
    "git diff --no-index": ["git", "diff", "--no-index", "--no-color", "a", "b"],
}
expected = {"quillfen-cli --diff": 0, "quillfen-cli --diff -j 1": 0, "git diff --no-index": 1}

def run(name):
    with open(os.path.join(out, name.replace(" ", "_") + ".out"), "wb") as sink:
        start = time.perf_counter()
        status = subprocess.run(commands[name], cwd=out, stdout=sink).returncode
        elapsed = time.perf_counter() - start
    if status != expected[name]:
        raise SystemExit(f"{name}: exit status {status}")
    return elapsed

names = list(commands)
for name in names:  # warm the cache
    run(name)
times = {name: [] for name in names}
ratios = {name: [] for name in names[:2]}
for r in range(rounds):
    order = names if r % 2 == 0 else names[::-1]
    got = {name: run(name) for name in order}
    for name in names:
        times[name].append(got[name])
    for name in ratios:
        ratios[name].append(got[name] / got["git diff --no-index"])

# Where the two diffs show a file's change alike: their hunks, without labels and git's
# function names after the @@ header, file by file (git lists in its own order, and may
# pick another of the equally short diffs where a blank line sits between two changes).
def by_file(path, strip):
    files, current = {}, None
    with open(path, "rb") as f:
        for line in f:
            if line.startswith(b"+++ "):
                current = line[4:].rstrip(b"\n").split(b"/", strip)[-1]
                files[current] = []
                continue
            if line.startswith((b"diff --git", b"index ", b"--- ")):
                continue
            if line.startswith(b"@@"):
                line = line[: line.index(b"@@", 2) + 2] + b"\n"
            if current is not None:
                files[current].append(line)
    return files
ours = by_file(os.path.join(out, "quillfen-cli_--diff.out"), 1)
git = by_file(os.path.join(out, "git_diff_--no-index.out"), 2)
alike = sum(1 for name in ours if git.get(name) == ours[name])
size = os.path.getsize(os.path.join(out, "quillfen-cli_--diff.out"))
print(f"rounds: {rounds}; diff of {size >> 20} MiB, {len(ours)} files ({len(git)} in git's), "
      f"{alike} of them shown as git shows them")
print("| command | median (s) | min - max | / git diff --no-index: median (min - max) |")
print("|---|---:|---:|---:|")
for name in names:
    t = times[name]
    ratio = ""
    if name in ratios:
        q = ratios[name]
        ratio = f"{statistics.median(q):.2f} ({min(q):.2f} - {max(q):.2f})"
    print(f"| {name} | {statistics.median(t):.3f} | {min(t):.3f} - {max(t):.3f} | {ratio} |")
PY
# The diff applied to the first tree makes the second, byte for byte.
(cd "$out/a" && git apply --whitespace=nowarn "$out/quillfen-cli_--diff.out")
if diff -r "$out/a" "$out/b" >/dev/null; then
  echo "git apply of quillfen-cli's diff: the replaced tree, byte for byte"
else
  echo "git apply of quillfen-cli's diff: NOT the replaced tree"
fi
rm -rf "$out/a" "$out/b"
