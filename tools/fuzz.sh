#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into ${VELMARIN_FUZZ_BUILD_DIR:-build-fuzz} and runs each for
# ${VELMARIN_FUZZ_SECONDS:-60} seconds from its seed corpus in tests/fuzz/corpus/<target>/. A crash, a
# leak, a hang or a sanitizer report ends with a non-zero exit; the input that caused it is kept in the
# build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

build_dir=${VELMARIN_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${VELMARIN_FUZZ_SECONDS:-60}
jobs=${VELMARIN_FUZZ_JOBS:-$(nproc)}

cmake -S tests/fuzz -B "$build_dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build_dir.configure.log" 2>&1 \
    || { cat "$build_dir.configure.log"; exit 1; }
cmake --build "$build_dir" -j"$jobs"

# Leaks count as failures here even where the caller switched leak detection off.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:print_stacktrace=1:halt_on_error=1"

for target in readOstrelMessage loadFromXmlText readIpcPacket readLinkFrames; do
    # New inputs go to a scratch folder; the seeds stay as they are.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    echo "Fuzzing $target for $seconds s"
    # An input that runs for 10 s counts as a hang.
    "$build_dir/fuzz_$target" -max_total_time="$seconds" -timeout=10 -detect_leaks=1 -print_final_stats=1 \
        -artifact_prefix="$build_dir/$target-" "$scratch" "tests/fuzz/corpus/$target"
    rm -rf "$scratch"
done
