#!/usr/bin/env bash
# Writes docs/screenshot.png: the viewer's window on a freshly written sample database, taken
# on a virtual display (Xvfb with openbox, as scripts/setup.sh installs them).
# Usage: scripts/screenshot.sh [BUILD_DIR]   (default: build/, as scripts/build.sh makes it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
blobview=$build/app/blobview
importer=$build/tools/import/blobview-import
for program in "$blobview" "$importer"; do
    if [[ ! -x $program ]]; then
        echo "screenshot: $program is missing: build first (scripts/build.sh)" >&2
        exit 1
    fi
done

# The helpers the end-to-end tests get from CTest.
export XPROBE=$build/tests/xprobe VIEW_REFERENCE=$build/tests/view-reference
scratch=$(mktemp -d)
# The display helpers the end-to-end tests use: start_display, start_blobview, wait_window.
source "$root/tests/e2e/lib.sh" "$blobview" "$scratch/run"
"$importer" --sample "$scratch/sample.mjf" >/dev/null

start_display
trap 'cleanup; rm -rf "$scratch"' EXIT
start_blobview "$scratch/sample.mjf"
window=$(wait_window Form1 30)
# Keep the pointer off the window (no hint), and give the first picture time to be painted.
xdotool mousemove 0 0
sleep 1
mkdir -p "$root/docs"
import -frame -window "$window" "$root/docs/screenshot.png"
echo "screenshot: wrote $root/docs/screenshot.png"
