#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (their own tree, build/fuzz) and runs each for a fixed
# number of inputs, starting from game-data files made by our builder: loader_fuzzer (the
# loader, its checks and the bytecode verifier, in process) and game_fuzzer (files that load are
# run headless by the real program, one process each, so it is slower). Exits non-zero on
# a finding. Extra arguments go to the loader fuzzer (for example -runs=1000000 for a longer
# run); GAME_RUNS sets the game fuzzer's count. Last, ogg_fuzzer feeds bytes to the Ogg Vorbis
# decoding paths, seeded with our encoder's streams; OGG_RUNS sets its count. packet_fuzzer feeds
# peer bytes to the network's receive paths; PACKET_RUNS sets its count. debug_fuzzer feeds
# debugger requests to a game started in process; DEBUG_RUNS sets its count. http_fuzzer and
# websocket_client_fuzzer feed a local server's answers to the HTTP request layer and the
# WebSocket client's receive loop (HTTP_RUNS and WS_RUNS; each stops after 10 seconds at most).
# rollback_fuzzer sends hostile peer and relay datagrams to a synchronised two-player rollback
# session; ROLLBACK_RUNS sets its count. savegame_fuzzer loads damaged copies of a real saved game
# through "game_load" over a game started in process; SAVE_RUNS sets its count. video_fuzzer feeds
# files to the video source, seeded with our clip writer's clips; VIDEO_RUNS sets its count.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" --target loader_fuzzer game_fuzzer zarnith loader_seeds ogg_fuzzer ogg_seeds packet_fuzzer \
  debug_fuzzer http_fuzzer websocket_client_fuzzer network_seeds rollback_fuzzer rollback_seeds savegame_fuzzer \
  video_fuzzer video_seeds
seeds="$build/seeds"
corpus="$(mktemp -d)"
games="$(mktemp -d)"
oggs="$(mktemp -d)"
trap 'rm -rf "$corpus" "$games" "$oggs"' EXIT
rm -rf "$seeds" && mkdir -p "$seeds"
"$build/loader_seeds" "$seeds"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1"
"$build/loader_fuzzer" -runs=200000 -seed=1 -max_len=8192 -timeout=10 -close_fd_mask=1 \
  -artifact_prefix="$build/" "$@" "$corpus" "$seeds"
"$build/game_fuzzer" -runs="${GAME_RUNS:-800}" -seed=1 -max_len=8192 -timeout=30 -close_fd_mask=1 \
  -artifact_prefix="$build/game-" "$games" "$seeds"
rm -rf "$build/ogg-seeds" && mkdir -p "$build/ogg-seeds"
"$build/ogg_seeds" "$build/ogg-seeds"
"$build/ogg_fuzzer" -runs="${OGG_RUNS:-50000}" -seed=1 -max_len=16384 -timeout=10 -close_fd_mask=1 \
  -artifact_prefix="$build/ogg-" "$oggs" "$build/ogg-seeds"
packets="$(mktemp -d)"
trap 'rm -rf "$corpus" "$games" "$oggs" "$packets"' EXIT
"$build/packet_fuzzer" -runs="${PACKET_RUNS:-200000}" -seed=1 -max_len=4096 -timeout=10 \
  -artifact_prefix="$build/packet-" "$packets"
requests="$(mktemp -d)"
trap 'rm -rf "$corpus" "$games" "$oggs" "$packets" "$requests"' EXIT
# The game lives across inputs and is never shut down (its start-up allocations are no per-input
# leak): leaks are checked neither per input nor at exit.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$build/debug_fuzzer" -runs="${DEBUG_RUNS:-5000}" -seed=1 -max_len=2048 -timeout=10 -close_fd_mask=1 -detect_leaks=0 \
  -artifact_prefix="$build/debug-" "$requests"
rm -rf "$build/http-seeds" "$build/ws-seeds" && mkdir -p "$build/http-seeds" "$build/ws-seeds"
"$build/network_seeds" "$build/http-seeds" "$build/ws-seeds"
answers="$(mktemp -d)"
frames="$(mktemp -d)"
rollbacks="$(mktemp -d)"
trap 'rm -rf "$corpus" "$games" "$oggs" "$packets" "$requests" "$answers" "$frames" "$rollbacks"' EXIT
"$build/http_fuzzer" -runs="${HTTP_RUNS:-300}" -max_total_time=10 -seed=1 -max_len=4096 -timeout=30 -close_fd_mask=1 \
  -rss_limit_mb=4096 -malloc_limit_mb=4096 \
  -artifact_prefix="$build/http-" "$answers" "$build/http-seeds"
"$build/websocket_client_fuzzer" -runs="${WS_RUNS:-300}" -max_total_time=10 -seed=1 -max_len=80000 -timeout=30 \
  -close_fd_mask=1 -artifact_prefix="$build/ws-" "$frames" "$build/ws-seeds"
rm -rf "$build/rollback-seeds" && mkdir -p "$build/rollback-seeds"
"$build/rollback_seeds" "$build/rollback-seeds"
"$build/rollback_fuzzer" -runs="${ROLLBACK_RUNS:-200}" -seed=1 -max_len=4096 -timeout=10 \
  -artifact_prefix="$build/rollback-" "$rollbacks" "$build/rollback-seeds"
saves="$(mktemp -d)"
trap 'rm -rf "$corpus" "$games" "$oggs" "$packets" "$requests" "$answers" "$frames" "$rollbacks" "$saves"' EXIT
# Like the debugger's game, the game lives across inputs: no leak checks.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$build/savegame_fuzzer" -runs="${SAVE_RUNS:-3000}" -seed=1 -max_len=512 -timeout=10 -close_fd_mask=1 -detect_leaks=0 \
  -artifact_prefix="$build/savegame-" "$saves"
videos="$(mktemp -d)"
trap 'rm -rf "$corpus" "$games" "$oggs" "$packets" "$requests" "$answers" "$frames" "$rollbacks" "$saves" "$videos"' EXIT
rm -rf "$build/video-seeds" && mkdir -p "$build/video-seeds"
"$build/video_seeds" "$build/video-seeds"
"$build/video_fuzzer" -runs="${VIDEO_RUNS:-1000}" -seed=1 -max_len=16384 -timeout=10 -close_fd_mask=1 \
  -rss_limit_mb=4096 -artifact_prefix="$build/video-" "$videos" "$build/video-seeds"
echo "fuzz-loader: no finding"
