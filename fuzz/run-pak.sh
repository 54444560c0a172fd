#!/usr/bin/env bash
# fuzz/run-pak.sh [seconds]
# Builds and runs, each for a bounded time (default 60 s), the fuzz targets
# of the content pack reader (PakFile) and the File stream's readers
# (FileReaders). The pack target's corpus starts from packs made by the
# engine's own builder. Build and corpus live in build-files-fuzz/
# (QOV_FUZZ_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/common.sh
seconds=${1:-60}
dir=${QOV_FUZZ_BUILD_DIR:-build-files-fuzz}
qov_fuzz_build "$dir" PakFile FileReaders
for name in PakFile FileReaders; do
  qov_fuzz_seed "$dir" "$name"
  qov_fuzz_run "$dir" "$name" "$seconds" -max_len=65536
done
