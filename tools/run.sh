#!/usr/bin/env bash
# The main job: builds everything, then renders the built-in demo phrase through Velmarin.clap
# with velmarin-host into build/velmarin-demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/build.sh

build_dir=${VELMARIN_BUILD_DIR:-build}
# The demo's update check stays on this machine (a closed port) rather than asking the server.
VELMARIN_UPDATE_SERVER=${VELMARIN_UPDATE_SERVER:-http://127.0.0.1:9} \
    "$build_dir/velmarin-host" render -o "$build_dir/velmarin-demo.wav" "$build_dir/Velmarin.clap"
