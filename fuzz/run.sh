#!/usr/bin/env bash
# fuzz/run.sh <Name> [seconds] [libFuzzer options...]
# Builds fuzz/<Name>.cpp with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) against the engine libraries that its
# "// fuzz-libs:" line names, then runs it for a bounded time (default 60 s).
# Its "// fuzz-seeds:" line, when present, names shell globs whose files seed
# an empty corpus; fuzz/<Name>.dict, when present, is the dictionary. Build and corpus live in build-fuzz/ (QOV_FUZZ_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?fuzz target name}; shift || true
seconds=${1:-60}; shift || true
src=fuzz/$name.cpp
[ -f "$src" ] || { echo "no $src" >&2; exit 1; }
dir=${QOV_FUZZ_BUILD_DIR:-build-fuzz}

libs=$(sed -n 's|^// fuzz-libs:||p' "$src" | head -1)
# Optional system libraries the named engine libraries pull in.
ldflags=$(sed -n 's|^// fuzz-ldflags:||p' "$src" | head -1)
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQOV_SANITIZE=ON \
    -DQOV_BUILD_TESTS=OFF -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
cmake --build "$dir" --target $libs -j 4

archives=()
for l in $libs; do
  archives+=("$(find "$dir/src" -name "lib$l.a" | head -1)")
done
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc \
  "$src" "${archives[@]}" "${archives[@]}" $ldflags -lz -ljpeg -lpthread -ldl -o "$dir/Fuzz_$name"

corpus=$dir/corpus/$name
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  for g in $(sed -n 's|^// fuzz-seeds:||p' "$src" | head -1); do
    for f in $g; do [ -f "$f" ] && cp "$f" "$corpus/" || true; done
  done
fi
extra=()
[ -f "fuzz/$name.dict" ] && extra+=("-dict=$PWD/fuzz/$name.dict")
mkdir -p "$dir/artifacts/$name"
# Run inside the build folder: with -jobs libFuzzer writes its logs to the
# current folder.
cd "$dir"
"./Fuzz_$name" "corpus/$name" -max_total_time="$seconds" -artifact_prefix="artifacts/$name/" \
  -print_final_stats=1 "${extra[@]}" "$@"
