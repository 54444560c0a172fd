#!/usr/bin/env bash
# fuzz/run-network.sh [seconds] [libFuzzer options...]
# Seeds the corpus of the ZRBINFrames target with a few well-formed inputs
# (frames of each kind, a saved environment, a configuration document) when
# it is empty, then builds and runs it through fuzz/run.sh for a bounded time
# (default 60 s). The target hosts on 127.0.0.1 only. Received records are
# checked by the game's message queue, so the whole engine is linked (as
# fuzz/run-kernel.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
dir=${QOV_FUZZ_BUILD_DIR:-build-fuzz}
corpus=$dir/corpus/ZRBINFrames
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  python3 - "$corpus" <<'PY'
import struct, sys, zlib, os
out = sys.argv[1]
def frame(kind, user, target, payload, magic=b'ZMN3'):
    return magic + kind + struct.pack('<III', len(payload), user, target) + payload
def record(type_, target, handler):
    body = bytes([type_]) + struct.pack('<I', target) + struct.pack('<I', 3) + b'AI\0' + bytes([1, 9])
    h = handler.encode() + b'\0'
    body += struct.pack('<I', len(h)) + h
    return struct.pack('<H', len(body)) + body
seeds = {
    'hello': b'\x03' + frame(b'S', 0, 4, struct.pack('<I', 42)),
    'answer': b'\x00' + frame(b'S', 7, 4, struct.pack('<II', 1, 8) + b'Default\0' + struct.pack('<I', 2) + b'U' + struct.pack('<I', 7)),
    'join': b'\x03' + frame(b'S', 2, 1, struct.pack('<II', 42, 8) + b'Default\0') + frame(b'S', 2, 16, struct.pack('<I', 9)),
    'voice': b'\x03' + frame(b'S', 2, 64, struct.pack('<IIII', 0, 2, 1, 3)) + frame(b'N', 2, 0, struct.pack('<II', 4, 8000 | (1 << 16)) + b'abcd'),
    'message': b'\x03' + frame(b'M', 2, 1, record(17, 1, 'onHello')) + frame(b'B', 2, 9, record(34, 9, 'onScene')),
    'ping': b'\x01' + frame(b'S', 2, 256, b'') + frame(b'S', 2, 512, b'') + frame(b'S', 2, 2, b'', b'ZMS3'),
    'zrs': b'\x00' + b'\x02' + struct.pack('<I', 21) + zlib.compress(struct.pack('<II', 1, 2) + b'a\0' + b'\x01' + struct.pack('<f', 1.5) + b'\0\0\0'),
    'config': b'\x00<R><N><SS n="a" u="127.0.0.1:5354" s="S"/><ES u="http://127.0.0.1/" s="c" m="POST"/></N><U><L idu="3"/><A idu="4"/></U><VE i="3" n="e"><V t="4" n="t"><V t="2" >x</V></V></VE></R>',
}
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
PY
fi
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQOV_SANITIZE=ON \
    -DQOV_BUILD_TESTS=OFF -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
src=fuzz/ZRBINFrames.cpp
libs=$(sed -n 's|^// fuzz-libs:||p' "$src" | head -1)
cmake --build "$dir" --target $libs -j 4
archives=()
for l in $libs; do archives+=("$(find "$dir/src" -name "lib$l.a" | head -1)"); done
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc \
  "$src" -Wl,--start-group "${archives[@]}" -Wl,--end-group $(pkg-config --libs ode zlib sdl egl glesv2 lua5.1) \
  -lpthread -ldl -o "$dir/Fuzz_ZRBINFrames"
mkdir -p "$dir/artifacts/ZRBINFrames"
cd "$dir"
./Fuzz_ZRBINFrames corpus/ZRBINFrames -max_total_time="$seconds" -artifact_prefix=artifacts/ZRBINFrames/ \
  -dict="$OLDPWD/fuzz/ZRBINFrames.dict" -print_final_stats=1 "$@"
