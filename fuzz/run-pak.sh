#!/usr/bin/env bash
# fuzz/run-pak.sh [seconds]
# Builds and runs, each for a bounded time (default 60 s), the fuzz targets
# of the content pack reader (PakFile) and the File stream's readers
# (FileReaders). The pack target's corpus starts from packs made by the
# engine's own builder. Build and corpus live in build-files-fuzz/
# (QOV_FUZZ_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
export QOV_FUZZ_BUILD_DIR=${QOV_FUZZ_BUILD_DIR:-build-files-fuzz}
dir=$QOV_FUZZ_BUILD_DIR
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQOV_SANITIZE=ON \
    -DQOV_BUILD_TESTS=OFF -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
cmake --build "$dir" --target QovCore -j 4
core=$(find "$dir/src" -name libQovCore.a | head -1)
for name in PakFile FileReaders; do
  clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc \
    "fuzz/$name.cpp" "$core" -lz -lpthread -ldl -o "$dir/Fuzz_$name"
  mkdir -p "$dir/corpus/$name" "$dir/artifacts/$name"
done
if [ -z "$(ls -A "$dir/corpus/PakFile")" ]; then
  seeds=$(mktemp -d)
  QOV_FUZZ_MAKE_SEEDS=$seeds "$dir/Fuzz_PakFile" >/dev/null 2>&1 || true
  # The target reads the first byte as its mode: seeds get 0 (as they are).
  for f in "$seeds"/*.qpk; do
    [ -f "$f" ] && { printf '\0'; cat "$f"; } > "$dir/corpus/PakFile/$(basename "$f")"
  done
  rm -rf "$seeds"
fi
cd "$dir"
for name in PakFile FileReaders; do
  "./Fuzz_$name" "corpus/$name" -max_total_time="$seconds" -artifact_prefix="artifacts/$name/" \
    -max_len=65536 -print_final_stats=1
done
