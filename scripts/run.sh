#!/usr/bin/env bash
# Sets up, builds and runs the main job: Trimbench against the simulated bench.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRIMBENCH_BUILD_TESTS=OFF
cmake --build "$build"
exec scripts/demo.sh "$build"
