#!/usr/bin/env bash
# Builds the window benchmark (release) and runs it on a virtual display of its own.
# Each window benchmark reports window_to_engine, the median ratio of a window run to an
# engine-alone run taken right before it, and worst_event_delay_ms, how late an event
# was handled while the run held the thread.
#   bench/ui/run.sh [build-dir [benchmark options...]]
#   bench/ui/run.sh build/release --benchmark_filter=AllListed
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
[ $# -gt 0 ] && shift
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j8 --target quillfen_ui_bench >/dev/null
tests/window_support/with-xvfb.sh "$build/bench/ui/quillfen_ui_bench" "$@" 2>/dev/null
