#!/usr/bin/env bash
# Sets up the machine, builds the optimised runtime and runs it.
# Arguments go to the runtime (for example: -game path/to/data.win). Without arguments it
# builds the demo game in examples/bounce with our data-file builder and runs that: in a window
# when there is a display, else drawing headless; it ends by itself after four seconds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARNITH_TESTS=OFF -DZARNITH_BENCH=OFF >/dev/null
if (($# > 0)); then
  cmake --build "$build" --target zarnith
  exec "$build/src/shell/zarnith" "$@"
fi
cmake --build "$build" --target zarnith zarnith-databuild
demo="$build/examples/bounce"
mkdir -p "$demo"
"$build/tools/databuild/zarnith-databuild" "$root/examples/bounce" "$demo/data.win"
exec "$build/src/shell/zarnith" -game "$demo/data.win"
