#!/usr/bin/env bash
# Sets up the machine, builds the sanitizer test tree and runs every test.
# Extra arguments go to ctest (for example: -L vm).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARNITH_SANITIZE=ON >/dev/null
cmake --build "$build"
# A full run also checks the threaded code (collector, job workers) under ThreadSanitizer.
# ZARNITH_PRUNE_TREES=1 (set by CI) removes the ThreadSanitizer and fuzz trees once their runs
# pass, so that the three trees never stand on the disk at once.
prune() {
  if [[ "${ZARNITH_PRUNE_TREES:-0}" == 1 ]]; then
    rm -rf "$1"
  fi
}
if (($# == 0)); then
  bash "$root/scripts/test-tsan.sh"
  prune "$root/build/tsan"
  mkdir -p "$root/build"
  if ! bash "$root/scripts/fuzz-loader.sh" >"$root/build/fuzz.log" 2>&1; then
    tail -n 60 "$root/build/fuzz.log"
    echo "fuzz-loader: failed (full log in build/fuzz.log)" >&2
    exit 1
  fi
  tail -n 1 "$root/build/fuzz.log"
  prune "$root/build/fuzz"
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
