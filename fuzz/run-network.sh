#!/usr/bin/env bash
# fuzz/run-network.sh [seconds] [libFuzzer options...]
# Builds and runs for a bounded time (default 60 s) the ZRBINFrames target,
# what the multi-user transport reads from peers. An empty corpus starts
# from the target's own seeds (frames of each kind, a saved environment, a
# configuration document); the dictionary is fuzz/ZRBINFrames.dict. The
# target hosts on 127.0.0.1 only. Build folder: the one fuzz/run.sh uses
# (QOV_FUZZ_BUILD_DIR, default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/common.sh
seconds=${1:-60}
shift || true
dir=${QOV_FUZZ_BUILD_DIR:-build-fuzz}
qov_fuzz_build "$dir" ZRBINFrames
qov_fuzz_seed "$dir" ZRBINFrames
qov_fuzz_run "$dir" ZRBINFrames "$seconds" "$@"
