#!/usr/bin/env bash
# Builds the optimised tree (build/rel: the flags scripts/run.sh builds the runtime with, plus the
# tests, tools and benchmarks) and runs every test there, so that a fault only optimisation shows
# fails too. Tests that only mean something under a sanitizer skip themselves here, saying so.
# Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build/rel"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
