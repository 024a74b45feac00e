#!/usr/bin/env bash
# Sets up a Debian 12 machine (installing what is missing), builds Quillfen and runs
# every test: a release build with warnings as errors, the whole project (the window
# program included) built again with clang and warnings as errors (its locking rules
# checked by -Wthread-safety), the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the tests that run threads under ThreadSanitizer, and a
# short bounded fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

"$root/scripts/install-deps.sh"

jobs=${QUILLFEN_JOBS:-$(nproc)}
fuzz_seconds=${QUILLFEN_FUZZ_SECONDS:-20}
export CTEST_OUTPUT_ON_FAILURE=1

step() { printf '\n== %s\n' "$*"; }

step "release build"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFEN_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --timeout 600

step "clang build (warnings as errors)"
# The other compiler finds what gcc lets pass. The window tests and the installed-tree
# tests ran in the release stage; the windowless unit tests are cheap enough to run
# again with clang's code (ctest in a folder of the build runs that folder's tests).
CXX=clang++ CC=clang cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLFEN_WERROR=ON -DQUILLFEN_GUI=ON -DQUILLFEN_BENCH=ON >/dev/null
cmake --build build/clang -j "$jobs"
for dir in build/clang/tests/*/; do
  case $(basename "$dir") in
    ui | dialogs | e2e | window_support) continue ;;  # need an X server or the install
  esac
  ctest --test-dir "$dir" -j "$jobs" --timeout 600
done

step "sanitizer build (ASan + UBSan)"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQUILLFEN_WERROR=ON -DQUILLFEN_SANITIZE=ON \
  -DQUILLFEN_BENCH=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir build/sanitize -j "$jobs" --timeout 900

step "thread sanitizer build (the tests that run threads)"
# The engine's parallel walk, its commit stage and the journal's threads, the loader of
# a git working copy beside the walk, the command line tool's parallel runs and stops
# (--gitignore's among them), the window's run and undo on their worker
# threads, and the journal's cleaners (the window's thread; the tool's process, forked
# from one with threads). Chosen by suite, so that the stage stays within a few minutes
# on two cores; the other tests run one thread and are left to the stages above.
CXX=clang++ CC=clang cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFEN_WERROR=ON \
  -DQUILLFEN_TSAN=ON -DQUILLFEN_GUI=ON -DQUILLFEN_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1:suppressions=$root/scripts/tsan-suppressions.txt}
tsan_test() { ctest --test-dir "build/tsan/tests/$1" -j "$jobs" --timeout 600 -R "$2" ${3:+-E "$3"}; }
tsan_test engine '^(ParallelScan|Commit|UndoRaces|HostileTree|Crash|Faults|JournalKeeper|FileDiff|ChosenOccurrences|Retention|GitWorkingCopy)\.'
tsan_test cli '^(Parallel|Stop|Listing|CliJournal|Terminal|Gitignore)\.|^JournalCleanup\.(TheTool|UndoOf)'
tsan_test ui '^RunTest\.'
tsan_test dialogs '^(UndoRunTest|ReviewWindowTest)\.'
unset TSAN_OPTIONS

step "fuzzing (${fuzz_seconds} s a target)"
CXX=clang++ CC=clang cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFEN_FUZZ=ON \
  -DQUILLFEN_GUI=OFF -DQUILLFEN_BENCH=OFF -DQUILLFEN_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build build/fuzz -j "$jobs"
ctest --test-dir build/fuzz -j "$jobs" --timeout 900
