#!/usr/bin/env bash
# fuzz/run.sh <Name> [seconds] [libFuzzer options...]
# Builds Fuzz_<Name> from fuzz/<Name>.cpp as a libFuzzer program (CMake,
# QOV_FUZZ=ON) and runs it for a bounded time (default 60 s); an empty
# corpus starts from the target's seeds. Build, corpus and crash files live
# in build-fuzz/ (QOV_FUZZ_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/common.sh
name=${1:?fuzz target name}; shift || true
seconds=${1:-60}; shift || true
dir=${QOV_FUZZ_BUILD_DIR:-build-fuzz}
qov_fuzz_build "$dir" "$name"
qov_fuzz_seed "$dir" "$name"
qov_fuzz_run "$dir" "$name" "$seconds" "$@"
