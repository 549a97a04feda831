#!/usr/bin/env bash
# Installs what is missing, builds only the viewer and the import tool (scripts/build.sh and
# scripts/test.sh build the tests and benchmarks too), writes the sample image database to the
# default path when no file is there (never over an existing one), and starts the viewer on it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BLOBVIEW_BUILD_DIR:-build}
bash scripts/build.sh blobview blobview-import
database="${TMPDIR:-/tmp}/16059.mjf"
if [[ ! -e $database ]]; then
    "$build"/tools/import/blobview-import --sample "$database"
fi
exec "$build"/app/blobview "$@"
