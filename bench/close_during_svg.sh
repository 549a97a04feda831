#!/usr/bin/env bash
# Close to exit, through the window's close button under Xvfb: while an SVG drawing of 40 000
# dashed paths (drawn in one piece) is being drawn for record 2, against a close with nothing
# decoding, alternately in one run. Prints each time and the median and minimum of both.
# Arguments: BLOBVIEW WORKDIR [RUNS]; XPROBE and VIEW_REFERENCE name the e2e helpers.
source "$(dirname "$0")/../tests/e2e/lib.sh"
runs=${3:-7}
start_display

mkdir -p "$WORK/pictures"
cd "$WORK/pictures"
convert -size 40x30 "xc:rgb(30,160,220)" first.png
crowded_svg crowded.svg
sqlite3 "$WORK/bench.db" "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData BLOB);
    INSERT INTO tblImageData VALUES (1, 0, readfile('first.png')), (2, 0, readfile('crowded.svg'));" ||
    fail "sqlite3 failed"
mapfile -t cells < <(reference_cells "$WORK/bench.db")
aside() { cat /proc/"$BV_PID"/task/*/comm 2>/dev/null | grep -qx "decode aside"; }

# close_time busy|idle: seconds from the close click to the process's exit.
close_time() {
    start_blobview "$WORK/bench.db"
    win=$(wait_window Form1)
    wait_view "$win" "${cells[0]}" "record 1"
    if [[ $1 == busy ]]; then
        click_navigator "$win" next
        until_true "$TIMEOUT" aside || fail "no drawing aside seen"
    fi
    local start end
    start=$(date +%s.%N)
    close_box "$win"
    wait "$BV_PID" || fail "exit status $?"
    end=$(date +%s.%N)
    BV_PID=
    echo "$end - $start" | bc
}

busy=() idle=()
for ((i = 0; i < runs; i++)); do
    idle+=("$(close_time idle)")
    busy+=("$(close_time busy)")
done
summary() {
    local label=$1
    shift
    printf '%s\n' "$@" | sort -g | awk -v l="$label" '{v[NR] = $1} END {
        printf "%s: median %.3f s, minimum %.3f s\n", l, v[int((NR + 1) / 2)], v[1] }'
}
echo "idle: ${idle[*]}"
echo "during the SVG drawing: ${busy[*]}"
summary idle "${idle[@]}"
summary "during the SVG drawing" "${busy[@]}"
