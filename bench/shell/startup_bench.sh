#!/bin/bash
# Start-up and shutdown: exec -> first frame -> exit of the hello example (examples/hello, whose
# global initialiser ends the game, so it quits after its first frame), headless (EGL, no window)
# and in a window, with LÖVE starting, drawing one frame and quitting (bench/shell/love_start)
# beside it when `love` is installed. Every figure is the median of N runs; the programs take
# turns run by run, all in one Xvfb server and on llvmpipe, so a change in the machine's load
# falls on every side alike. The load average is printed with the figures.
# LÖVE is only needed here (apt-get install love); it is no dependency of the project.
# Usage: bench/shell/startup_bench.sh [build tree, default build/release] [runs, default 5]
set -eu
tree=$(realpath "${1:-build/release}")
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${STARTUP_BENCH_IN_XVFB:-}" ]; then
  STARTUP_BENCH_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x720x24" "$0" "$tree" "$runs"
fi
export LP_NUM_THREADS=${LP_NUM_THREADS:-2} LIBGL_ALWAYS_SOFTWARE=1
unset SDL_AUDIODRIVER SDL_VIDEODRIVER
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tree/tools/databuild/zarnith-databuild" "$here/../../examples/hello" "$work/data.win" >/dev/null

# Milliseconds from exec to exit of one run of the command; its output goes to the log.
run_ms() {
  local start=$EPOCHREALTIME
  "$@" >>"$work/log" 2>&1 || echo "failed: $*" >&2
  local end=$EPOCHREALTIME
  echo "$(( (${end/./} - ${start/./}) / 1000 ))"
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

sides=(headless window)
command -v love >/dev/null && sides+=(love)
declare -A times
for ((i = 0; i < runs; ++i)); do
  for side in "${sides[@]}"; do
    case $side in
      headless) ms=$(cd "$work" && ZARNITH_GPU=headless run_ms "$tree/src/shell/zarnith") ;;
      window) ms=$(cd "$work" && ZARNITH_GPU=window run_ms "$tree/src/shell/zarnith") ;;
      love) ms=$(run_ms love "$here/love_start") ;;
    esac
    times[$side]="${times[$side]:-} $ms"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for side in "${sides[@]}"; do
  # shellcheck disable=SC2086
  printf 'startup %-9s median %5d ms  (runs:%s)\n' "$side" "$(median ${times[$side]})" "${times[$side]}"
done
if [ -n "${times[love]:-}" ]; then
  # shellcheck disable=SC2086
  awk -v w="$(median ${times[window]})" -v l="$(median ${times[love]})" \
    'BEGIN { printf "window / LOVE: %.2f  (goal: at most 0.70)\n", w / l }'
fi
