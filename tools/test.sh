#!/usr/bin/env bash
# Builds and runs every test. Tests run with HOME pointing at a fresh temporary folder, so they
# never touch the real user's settings or presets. Extra arguments go to ctest (e.g. -R Stress).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/build.sh

build_dir=${VELMARIN_BUILD_DIR:-build}
test_home=$(mktemp -d)
trap 'rm -rf "$test_home"' EXIT

cd "$build_dir"
# Update checks go to a closed port on this machine, never outside.
HOME="$test_home" VELMARIN_UPDATE_SERVER=http://127.0.0.1:9 ctest --output-on-failure -j"$(nproc)" "$@"
