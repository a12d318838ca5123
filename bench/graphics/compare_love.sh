#!/bin/bash
# Sprites per 60 fps frame: our batch (headless and in an Xvfb window) against LÖVE 11.4 drawing
# the same scene (bench/graphics/love), all on llvmpipe with the same thread count, in one run.
# LÖVE is only needed here (apt-get install love); it is no dependency of the project.
# Both report cpu_ms_per_frame, the process's CPU time per frame with the raster threads: on a
# shared machine the frame rates swing with its load, the work per frame much less.
# Usage: bench/graphics/compare_love.sh [build tree, default build/rel]
set -eu
tree=${1:-build/rel}
export LP_NUM_THREADS=${LP_NUM_THREADS:-2} LIBGL_ALWAYS_SOFTWARE=1
screen=(-s "-screen 0 1280x720x24")
ZARNITH_GPU=headless "$tree/bench/graphics/sprite_batch_bench" --benchmark_min_time=3
ZARNITH_GPU=window xvfb-run -a "${screen[@]}" "$tree/bench/graphics/sprite_batch_bench" --benchmark_min_time=3
for n in 1000 4000 16000; do
  xvfb-run -a "${screen[@]}" love "$(dirname "$0")/love" "$n" 5 2>/dev/null | grep '^love'
done
