#!/usr/bin/env bash
# Sets up the machine, builds the sanitizer test tree and runs every test.
# Extra arguments go to ctest (for example: -L vm); without them the run is full: the
# ThreadSanitizer tree, the short fuzz runs and the optimised tree's whole suite as well.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build/test"
# The benchmarks mean nothing under the sanitizers: the optimised tree builds them.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARNITH_SANITIZE=ON -DZARNITH_BENCH=OFF >/dev/null
cmake --build "$build"
# ZARNITH_PRUNE_TREES=1 (set by CI) removes the ThreadSanitizer, fuzz and optimised trees once
# their runs pass, so that the trees never stand on the disk at once.
prune() {
  if [[ "${ZARNITH_PRUNE_TREES:-0}" == 1 ]]; then
    rm -rf "$1"
  fi
}
# Minutes and seconds since the start, on each step's last line: where a run's time goes.
took() {
  printf 'test: %s after %dm%02ds\n' "$1" $((SECONDS / 60)) $((SECONDS % 60))
}
took "sanitizer tree built"
fuzz=""
if (($# == 0)); then
  # A full run also checks the threaded code (collector, job workers) under ThreadSanitizer.
  bash "$root/scripts/test-tsan.sh"
  prune "$root/build/tsan"
  took "ThreadSanitizer tests passed"
  # The fuzz runs keep one core busy at a time: they go beside the optimised tree and the
  # sanitizer tree's suite rather than after them. Their output waits in build/fuzz.log; on a
  # failure elsewhere the fuzz run (its own process group) stops too.
  mkdir -p "$root/build"
  setsid -w bash "$root/scripts/fuzz-loader.sh" >"$root/build/fuzz.log" 2>&1 &
  fuzz=$!
  trap 'kill -- "-$fuzz" 2>/dev/null || true' EXIT
  # What users run, with every test: a fault only optimisation shows fails the run too.
  bash "$root/scripts/test-release.sh"
  prune "$root/build/rel"
  took "optimised tree's tests passed"
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" "$@")
took "sanitizer tree's tests passed"
if [[ -n "$fuzz" ]]; then
  if ! wait "$fuzz"; then
    tail -n 60 "$root/build/fuzz.log"
    echo "fuzz-loader: failed (full log in build/fuzz.log)" >&2
    exit 1
  fi
  trap - EXIT
  tail -n 1 "$root/build/fuzz.log"
  prune "$root/build/fuzz"
  took "fuzz runs ended"
fi
