#!/usr/bin/env bash
# Installs what is missing, then configures and builds blobview into build/ (or into the folder
# named by BLOBVIEW_BUILD_DIR): everything, or only the targets named as arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BLOBVIEW_BUILD_DIR:-build}
bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" ${1:+--target "$@"}
