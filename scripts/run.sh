#!/usr/bin/env bash
# Installs what is missing, builds, writes the sample image database to the default path when
# no file is there (never over an existing one), and starts the viewer on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
database="${TMPDIR:-/tmp}/16059.mjf"
if [[ ! -e $database ]]; then
    build/tools/import/blobview-import --sample "$database"
fi
exec build/app/blobview "$@"
