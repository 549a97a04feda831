#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (unit, widget and
# end-to-end tests; the end-to-end tests start the real program under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
