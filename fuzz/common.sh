# Shared by the fuzz/run*.sh runners, sourced from the project's root.
# A fuzz build folder is a CMake build with QOV_FUZZ=ON (clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer): Fuzz_<Name> links what
# its libraries link, so a new dependency needs nothing here.

# qov_fuzz_build <dir> <Name>...: configures <dir> when it is not a fuzz
# build yet, then builds Fuzz_<Name> of each name.
qov_fuzz_build() {
  local dir=$1; shift
  local resource targets=() name
  if ! command -v clang++ >/dev/null ||
     ! resource=$(clang++ -print-resource-dir 2>/dev/null) ||
     [ ! -f "$resource/lib/linux/libclang_rt.fuzzer-$(uname -m).a" ]; then
    echo "fuzz: needs clang and its libFuzzer runtime (apt-get install clang libclang-rt-14-dev)" >&2
    exit 1
  fi
  for name in "$@"; do
    [ -f "fuzz/$name.cpp" ] || { echo "fuzz: no fuzz/$name.cpp" >&2; exit 1; }
    targets+=("Fuzz_$name")
  done
  if ! grep -qs '^QOV_FUZZ:BOOL=ON$' "$dir/CMakeCache.txt"; then
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQOV_SANITIZE=ON \
      -DQOV_FUZZ=ON -DQOV_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$dir" --target "${targets[@]}" -j 4
}

# qov_fuzz_seed <dir> <Name>: fills an empty corpus with the files of the
# target's "// fuzz-seeds:" line and the inputs the target writes itself
# when run with QOV_FUZZ_MAKE_SEEDS=<folder>.
qov_fuzz_seed() {
  local dir=$1 name=$2
  local corpus=$dir/corpus/$name g f
  mkdir -p "$corpus"
  [ -z "$(ls -A "$corpus")" ] || return 0
  for g in $(sed -n 's|^// fuzz-seeds:||p' "fuzz/$name.cpp" | head -1); do
    for f in $g; do
      if [ -f "$f" ]; then cp "$f" "$corpus/"; fi
    done
  done
  if grep -q QOV_FUZZ_MAKE_SEEDS "fuzz/$name.cpp"; then
    QOV_FUZZ_MAKE_SEEDS=$corpus "$dir/fuzz/Fuzz_$name" >/dev/null 2>&1 ||
      { echo "fuzz: Fuzz_$name made no seeds" >&2; exit 1; }
  fi
}

# qov_fuzz_run <dir> <Name> <seconds> [libFuzzer options...]: runs the
# target for a bounded time inside <dir> (with -jobs libFuzzer writes its
# logs to the current folder) over its corpus and the kept findings of
# fuzz/regressions/<Name>/, with fuzz/<Name>.dict when there is one. New
# inputs go to <dir>/corpus/<Name>/, crash files to <dir>/artifacts/<Name>/.
qov_fuzz_run() {
  local dir=$1 name=$2 seconds=$3; shift 3
  local corpora=("corpus/$name") extra=()
  [ -d "fuzz/regressions/$name" ] && corpora+=("$PWD/fuzz/regressions/$name")
  [ -f "fuzz/$name.dict" ] && extra+=("-dict=$PWD/fuzz/$name.dict")
  mkdir -p "$dir/corpus/$name" "$dir/artifacts/$name"
  (cd "$dir" && "./fuzz/Fuzz_$name" "${corpora[@]}" -max_total_time="$seconds" \
    -artifact_prefix="artifacts/$name/" -print_final_stats=1 "${extra[@]}" "$@")
}
