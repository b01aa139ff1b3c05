#!/usr/bin/env bash
# Configures and builds into ${VELMARIN_BUILD_DIR:-build}; VELMARIN_SANITIZE=address|thread makes a sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

build_dir=${VELMARIN_BUILD_DIR:-build}
build_type=${VELMARIN_BUILD_TYPE:-Release}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" -DVELMARIN_SANITIZE="${VELMARIN_SANITIZE:-}" > "$build_dir.configure.log" 2>&1 \
    || { cat "$build_dir.configure.log"; exit 1; }
cmake --build "$build_dir" -j"$(nproc)" "$@"
