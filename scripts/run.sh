#!/usr/bin/env bash
# Sets up the machine, builds the optimised runtime and runs it.
# Arguments go to the runtime (for example: -game path/to/data.win), except a project folder
# (one holding a project.txt, such as examples/keys) as the first argument: our data-file builder
# makes its game, which then runs with the arguments after it. Without arguments it builds the
# demo game in examples/bounce and runs that: in a window when there is a display, else drawing
# headless; it ends by itself after four seconds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARNITH_TESTS=OFF -DZARNITH_BENCH=OFF >/dev/null
project="$root/examples/bounce"
if (($# > 0)); then
  if [[ ! -f "$1/project.txt" ]]; then
    cmake --build "$build" --target zarnith
    exec "$build/src/shell/zarnith" "$@"
  fi
  project="$(cd "$1" && pwd)"
  shift
fi
cmake --build "$build" --target zarnith zarnith-databuild
game="$build/examples/$(basename "$project")"
mkdir -p "$game"
"$build/tools/databuild/zarnith-databuild" "$project" "$game/data.win"
exec "$build/src/shell/zarnith" -game "$game/data.win" "$@"
