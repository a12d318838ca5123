#!/bin/bash
# Sprites per 60 fps frame: our batch (headless and in an Xvfb window) against LÖVE 11.4 drawing
# the same scene (bench/graphics/love), all on llvmpipe with the same thread count, in one run;
# then glyphs per 60 fps frame: draw_text called by a script once a line (text_bench) against
# love.graphics.print of the same lines in the same TrueType face (bench/graphics/love_text).
# LÖVE is only needed here (apt-get install love); it is no dependency of the project.
# Both report cpu_ms_per_frame, the process's CPU time per frame with the raster threads: on a
# shared machine the frame rates swing with its load, the work per frame much less.
# Usage: bench/graphics/compare_love.sh [build tree, default build/rel] [sprites|text|all, default all]
set -eu
tree=${1:-build/rel}
what=${2:-all}
export LP_NUM_THREADS=${LP_NUM_THREADS:-2} LIBGL_ALWAYS_SOFTWARE=1
screen=(-s "-screen 0 1280x720x24")
if [ "$what" != text ]; then
  ZARNITH_GPU=headless "$tree/bench/graphics/sprite_batch_bench" --benchmark_min_time=3
  ZARNITH_GPU=window xvfb-run -a "${screen[@]}" "$tree/bench/graphics/sprite_batch_bench" --benchmark_min_time=3
  for n in 1000 4000 16000; do
    xvfb-run -a "${screen[@]}" love "$(dirname "$0")/love" "$n" 5 2>/dev/null | grep '^love'
  done
fi
if [ "$what" != sprites ]; then
  export ZARNITH_TEXT_BENCH_DIR=${ZARNITH_TEXT_BENCH_DIR:-/tmp/zarnith_text_bench}
  ZARNITH_GPU=headless "$tree/bench/graphics/text_bench" --benchmark_min_time=3
  ZARNITH_GPU=window xvfb-run -a "${screen[@]}" "$tree/bench/graphics/text_bench" --benchmark_min_time=3
  for n in 100 400 1600; do
    xvfb-run -a "${screen[@]}" love "$(dirname "$0")/love_text" "$ZARNITH_TEXT_BENCH_DIR/fonts/zarnith_bench.ttf" "$n" 5 \
      2>/dev/null | grep '^love'
  done
fi
