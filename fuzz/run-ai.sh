#!/usr/bin/env bash
# fuzz/run-ai.sh [seconds]
# Builds and runs for a bounded time (default 60 s) the fuzz target of the
# AI model file and stored AIVariable readers (fuzz/AIModelFile.cpp). It
# links every engine library of the fuzz build (the client shell's and the
# host's left out), physics library included, as one group. Build folder:
# QOV_FUZZ_BUILD_DIR (default build-fuzz-ai).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=${QOV_FUZZ_BUILD_DIR:-build-fuzz-ai}
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQOV_SANITIZE=ON \
    -DQOV_BUILD_TESTS=OFF -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
name=AIModelFile
src=fuzz/$name.cpp
cmake --build "$dir" -j 4
mapfile -t archives < <(find "$dir/src/EngineCore" "$dir/src/Platform" -name 'libQov*.a' 2>/dev/null | sort)
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc \
  "$src" -Wl,--start-group "${archives[@]}" -Wl,--end-group $(pkg-config --libs ode zlib sdl egl glesv2 lua5.1) \
  -lpthread -ldl -o "$dir/Fuzz_$name"
mkdir -p "$dir/corpus/$name" "$dir/artifacts/$name"
(cd "$dir" && "./Fuzz_$name" "corpus/$name" -max_total_time="$seconds" -artifact_prefix="artifacts/$name/" \
  -print_final_stats=1)
