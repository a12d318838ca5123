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
# A full run also checks the threaded code (collector, job workers) under ThreadSanitizer.
# ZARNITH_PRUNE_TREES=1 (set by CI) removes the ThreadSanitizer, fuzz and optimised trees once
# their runs pass, so that the trees never stand on the disk at once.
prune() {
  if [[ "${ZARNITH_PRUNE_TREES:-0}" == 1 ]]; then
    rm -rf "$1"
  fi
}
if (($# == 0)); then
  mkdir -p "$root/build"
  # The fuzz runs keep one core busy at a time: they go beside the ThreadSanitizer and optimised
  # trees rather than after them. Their output waits in build/fuzz.log.
  setsid -w bash "$root/scripts/fuzz-loader.sh" >"$root/build/fuzz.log" 2>&1 &
  fuzz=$!
  # On a failure below, the fuzz run (its own process group) stops too.
  trap 'kill -- "-$fuzz" 2>/dev/null || true' EXIT
  bash "$root/scripts/test-tsan.sh"
  prune "$root/build/tsan"
  # What users run, with every test: a fault only optimisation shows fails the run too.
  bash "$root/scripts/test-release.sh"
  prune "$root/build/rel"
  if ! wait "$fuzz"; then
    tail -n 60 "$root/build/fuzz.log"
    echo "fuzz-loader: failed (full log in build/fuzz.log)" >&2
    exit 1
  fi
  trap - EXIT
  tail -n 1 "$root/build/fuzz.log"
  prune "$root/build/fuzz"
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
