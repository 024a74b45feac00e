# Sourced by the timing scripts once $root is set: $cli is QUILLFEN_CLI when given, else
# the release build's quillfen-cli, brought up to date first.
cli=${QUILLFEN_CLI:-$root/build/release/cli/quillfen-cli}
if [ -z "${QUILLFEN_CLI:-}" ]; then
  cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  nice cmake --build "$root/build/release" -j "${QUILLFEN_BENCH_BUILD_JOBS:-4}" \
    --target quillfen-cli >/dev/null
fi
