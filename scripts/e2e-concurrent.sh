#!/usr/bin/env bash
# Runs the whole end-to-end set as four copies at once, three times in a row, as a loaded CI
# machine might: every run must pass, since no two tests may share a display, a window manager,
# a folder or a key press. Uses an existing build (BLOBVIEW_BUILD_DIR, default build/).
# Usage: scripts/e2e-concurrent.sh [COPIES [ROUNDS]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BLOBVIEW_BUILD_DIR:-build}
copies=${1:-4}
rounds=${2:-3}
[[ -f $build/CTestTestfile.cmake ]] || { echo "no build in $build: run scripts/build.sh" >&2; exit 2; }
logs=$(mktemp -d "${TMPDIR:-/tmp}/blobview-e2e-concurrent.XXXXXX")
failed=0
for round in $(seq "$rounds"); do
    pids=()
    start=$EPOCHREALTIME
    for copy in $(seq "$copies"); do
        ctest --test-dir "$build" -R '^e2e\.' --output-on-failure >"$logs/$round.$copy.log" 2>&1 &
        pids+=($!)
    done
    summary=()
    for copy in $(seq "$copies"); do
        if wait "${pids[copy - 1]}"; then
            summary+=("pass")
        else
            summary+=("FAIL ($logs/$round.$copy.log)")
            failed=$((failed + 1))
        fi
    done
    printf 'round %d: %.1f s: %s\n' "$round" "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN{print b - a}')" "${summary[*]}"
done
echo "$((copies * rounds - failed)) of $((copies * rounds)) runs passed; logs in $logs"
((failed == 0))
