#!/usr/bin/env bash
# Builds the ThreadSanitizer tree (build/tsan) with only the tests of the labels that exercise
# threads, and runs them. Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build/tsan"
labels="gc|foundation|ds_threads|audio|video"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARNITH_TSAN=ON -DZARNITH_BENCH=OFF >/dev/null
cd "$build"
# Each test is built by the executable of the same name.
mapfile -t targets < <(ctest -N -L "$labels" | sed -n 's/^ *Test *#[0-9]*: *//p')
if ((${#targets[@]} == 0)); then
  echo "test-tsan: no tests labelled $labels" >&2
  exit 1
fi
cmake --build "$build" --target "${targets[@]}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --output-on-failure -j "$(nproc)" -L "$labels" "$@"
