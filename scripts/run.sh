#!/usr/bin/env bash
# Sets up the machine, builds the optimised runtime and runs it.
# Arguments go to the runtime (for example: -game path/to/data.win).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARNITH_TESTS=OFF -DZARNITH_BENCH=OFF >/dev/null
cmake --build "$build" --target zarnith
exec "$build/src/shell/zarnith" "$@"
