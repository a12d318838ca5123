#!/bin/bash
# Particles per 60 fps frame: our update and drawing (headless and in an Xvfb window) against
# LÖVE 11.4's ParticleSystem with the same scene (bench/sprites/love), all on llvmpipe with the
# same thread count, in one run; then the update alone per particle on both sides.
# LÖVE is only needed here (apt-get install love); it is no dependency of the project.
# Usage: bench/sprites/compare_love.sh [build tree, default build/rel]
set -eu
tree=${1:-build/rel}
export LP_NUM_THREADS=${LP_NUM_THREADS:-2} LIBGL_ALWAYS_SOFTWARE=1
screen=(-s "-screen 0 1280x720x24")
ZARNITH_GPU=headless "$tree/bench/sprites/particle_frame_bench" --benchmark_min_time=3
ZARNITH_GPU=window xvfb-run -a "${screen[@]}" "$tree/bench/sprites/particle_frame_bench" --benchmark_min_time=3
"$tree/bench/sprites/particle_update_bench"
for n in 1000 4000 16000; do
  xvfb-run -a "${screen[@]}" love "$(dirname "$0")/love" "$n" 5 2>/dev/null | grep '^love'
done
