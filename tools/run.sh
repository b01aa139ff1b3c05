#!/usr/bin/env bash
# The main job: builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/build.sh
echo "Built the Velmarin shared code and its tools into ${VELMARIN_BUILD_DIR:-build}."
