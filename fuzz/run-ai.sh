#!/usr/bin/env bash
# fuzz/run-ai.sh [seconds]
# Builds and runs for a bounded time (default 60 s) the fuzz target of the
# AI model file and stored AIVariable readers (fuzz/AIModelFile.cpp). Build
# folder: QOV_FUZZ_BUILD_DIR (default build-fuzz-ai).
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/common.sh
seconds=${1:-60}
dir=${QOV_FUZZ_BUILD_DIR:-build-fuzz-ai}
qov_fuzz_build "$dir" AIModelFile
qov_fuzz_seed "$dir" AIModelFile
qov_fuzz_run "$dir" AIModelFile "$seconds"
