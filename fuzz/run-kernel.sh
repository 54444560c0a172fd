#!/usr/bin/env bash
# fuzz/run-kernel.sh [seconds] [targets...]
# Builds and runs, each for a bounded time (default 60 s), the fuzz targets
# of the kernel and game runtime (default: AIMessageRecord and GameFile). Those link
# the whole engine, physics library included, so the link line is made
# here from the same "// fuzz-libs:" line that fuzz/run.sh reads, and the
# build folder is the one fuzz/run.sh uses (QOV_FUZZ_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=${*:-AIMessageRecord GameFile}
dir=${QOV_FUZZ_BUILD_DIR:-build-fuzz}
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQOV_SANITIZE=ON \
    -DQOV_BUILD_TESTS=OFF -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
for name in $targets; do
  src=fuzz/$name.cpp
  libs=$(sed -n 's|^// fuzz-libs:||p' "$src" | head -1)
  cmake --build "$dir" --target $libs -j 4
  archives=()
  for l in $libs; do archives+=("$(find "$dir/src" -name "lib$l.a" | head -1)"); done
  clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc \
    "$src" -Wl,--start-group "${archives[@]}" -Wl,--end-group $(pkg-config --libs ode zlib sdl egl glesv2 lua5.1 libjpeg) -lpthread -ldl \
    -o "$dir/Fuzz_$name"
  mkdir -p "$dir/corpus/$name" "$dir/artifacts/$name"
  (cd "$dir" && "./Fuzz_$name" "corpus/$name" -max_total_time="$seconds" -artifact_prefix="artifacts/$name/" \
    -print_final_stats=1)
done
