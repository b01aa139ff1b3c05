#!/usr/bin/env bash
# Configures ${VELMARIN_BUILD_DIR:-build}: VELMARIN_BUILD_TYPE (Release by default) and
# VELMARIN_SANITIZE=address|thread. ccache, when installed, caches compilations across builds.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${VELMARIN_BUILD_DIR:-build}
build_type=${VELMARIN_BUILD_TYPE:-Release}
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" -DVELMARIN_SANITIZE="${VELMARIN_SANITIZE:-}" "${launcher[@]}" \
    > "$build_dir.configure.log" 2>&1 \
    || { cat "$build_dir.configure.log"; exit 1; }
