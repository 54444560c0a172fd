#!/usr/bin/env bash
# fuzz/run-kernel.sh [seconds] [targets...]
# Builds and runs, each for a bounded time (default 60 s), fuzz targets of
# the kernel and game runtime (default: AIMessageRecord and GameFile; any
# other target may be named, e.g. VertexBufferBlocks). Build folder: the one
# fuzz/run.sh uses (QOV_FUZZ_BUILD_DIR, default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/common.sh
seconds=${1:-60}
shift || true
read -r -a targets <<< "${*:-AIMessageRecord GameFile}"
dir=${QOV_FUZZ_BUILD_DIR:-build-fuzz}
qov_fuzz_build "$dir" "${targets[@]}"
for name in "${targets[@]}"; do
  qov_fuzz_seed "$dir" "$name"
  qov_fuzz_run "$dir" "$name" "$seconds"
done
