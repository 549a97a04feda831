#!/usr/bin/env bash
# Next clicked many times at once, faster than the pictures decode, over photos with broken
# records among them: the moves run one after another, each broken record reports its error
# once as it is reached, and the clicks still queued behind its error box go to a window the
# box blocks, as ever. The same with the pictures decoded ahead and without (too little
# picture memory for any).
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
start_display

mkdir -p "$WORK/pictures"
db="$WORK/images.db"
inserts=
for n in 1 2 3 4 5 6 7 8 9; do
    # Large enough that a click comes long before the picture it asks for is decoded.
    convert -size 2400x1800 "gradient:rgb($((n * 25)),40,200)-rgb(250,$((n * 20)),20)" \
        "$WORK/pictures/$n.jpg" || fail "convert failed"
    if ((n == 4 || n == 7)); then
        # A header naming PNG over JPEG bytes, which cannot be shown.
        inserts+="INSERT INTO tblImageData VALUES ($n, 0, X'03000000706E67' || readfile('$n.jpg'));"
    else
        inserts+="INSERT INTO tblImageData VALUES ($n, 0, readfile('$n.jpg'));"
    fi
done
(cd "$WORK/pictures" && sqlite3 "$db" \
    "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData BLOB);
     $inserts") || fail "sqlite3 failed"
mapfile -t cells < <(reference_cells "$db")

# burst ID: eight clicks on Next, a millisecond apart.
burst() { xdotool mousemove --window "$1" 135 28 click --repeat 8 --delay 1 1; }

# error_box_after N WHAT: the error box is up, N errors reported in all, each one line.
error_box_after() {
    local dialog
    dialog=$(wait_window blobview)
    [[ $(grep -c . "$WORK/stderr") == "$1" ]] || fail "$2: standard error: $(cat "$WORK/stderr")"
    [[ $(grep -vc "^EInvalidGraphic: " "$WORK/stderr") == 0 ]] ||
        fail "$2: standard error: $(cat "$WORK/stderr")"
    dismiss "$dialog" Return
}

browse_fast() {
    rm -rf "$WORK/cwd"
    : >"$WORK/stderr"
    start_blobview "$@" "$db"
    win=$(wait_window Form1)
    wait_view "$win" "${cells[0]}" "record 1 ($*)"
    empty=$(background_cells "$win")
    # Records 2 and 3 go by; record 4 stops the clicks with its error box.
    burst "$win"
    error_box_after 1 "the first burst ($*)"
    wait_view "$win" "$empty" "nothing for record 4 ($*)"
    # On from record 4: 5 and 6 go by, record 7 stops them.
    burst "$win"
    error_box_after 2 "the second burst ($*)"
    wait_view "$win" "$empty" "nothing for record 7 ($*)"
    # On to the last record, where Next is disabled and the clicks left do nothing.
    burst "$win"
    wait_view "$win" "${cells[8]}" "record 9 after the third burst ($*)"
    click_at "$win" 327 296 2 # exports the picture shown, named after its record number
    until_true "$TIMEOUT" test -s "$WORK/cwd/9.jpg" || fail "no 9.jpg ($*): $(ls "$WORK/cwd")"
    [[ $(ls "$WORK/cwd") == 9.jpg ]] || fail "exports ($*): $(ls "$WORK/cwd")"
    click_navigator "$win" prior
    wait_view "$win" "${cells[7]}" "record 8 ($*)"
    [[ $(grep -c . "$WORK/stderr") == 2 ]] || fail "at the end ($*): $(cat "$WORK/stderr")"
    press "$win" alt+F4
    wait_exit
    [[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS ($*)"
}

browse_fast
browse_fast --picture-memory 1
echo "ok"
