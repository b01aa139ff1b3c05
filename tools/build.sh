#!/usr/bin/env bash
# Configures and builds into ${VELMARIN_BUILD_DIR:-build}; VELMARIN_SANITIZE=address|thread makes a sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
bash tools/configure.sh
cmake --build "${VELMARIN_BUILD_DIR:-build}" -j"$(nproc)" "$@"
