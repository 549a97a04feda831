#!/usr/bin/env bash
# The record keys press the navigator's buttons: Left and Page Up are Prior, Right and Page Down
# Next, Home First, End Last, Delete Delete. Each key leaves the view and the bar (its enabled
# and disabled buttons) exactly as a click on its button does, a key whose button is disabled
# does nothing, and Delete asks as the button does.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
start_display

db="$WORK/images.db"
five_colours_database "$IMPORT" "$db"
mapfile -t cells < <(reference_cells "$db")
before=$(sha "$db")

start_blobview "$db"
win=$(wait_window Form1)
shows() { wait_view "$win" "${cells[$1 - 1]}" "record $1"; }
click_button() { click_navigator "$win" "$1"; }
bar() { "$XPROBE" grid "$win" 8 8 505 41 40 2; }
off_the_bar() { xdotool mousemove --window "$win" 600 20; } # no button shows the pointer over it
# settled_bar: the bar's pixels once two reads a moment apart agree.
settled_bar() {
    local first second
    while :; do
        first=$(bar)
        sleep 0.05
        second=$(bar)
        [[ $first == "$second" ]] && break
    done
    echo "$first"
}
no_dialog_since() {
    ! mapped_since "$1" Confirmation && ! mapped_since "$1" blobview || fail "a dialog came up after $2"
}
shows 1

# The same walk by clicks and by keys, from the first record: the record shown after each step,
# and the bar as the click left it. Prior and First at the first record and Next and Last at
# the last are disabled.
steps=(
    "prior Left 1" "first Home 1" "prior Prior 1" "next Right 2" "next Next 3" "last End 5"
    "next Right 5" "last End 5" "next Next 5" "prior Left 4" "prior Prior 3" "first Home 1"
)
line=$(log_lines)
bars=()
for step in "${steps[@]}"; do
    read -r button key record <<<"$step"
    click_button "$button"
    shows "$record"
    off_the_bar
    bars+=("$(settled_bar)")
done
for i in "${!steps[@]}"; do
    read -r button key record <<<"${steps[i]}"
    press "$win" "$key"
    shows "$record"
    bar_is() { [[ $(bar) == "${bars[i]}" ]]; }
    until_true "$TIMEOUT" bar_is || fail "after $key the bar differs from after a click on $button"
done
no_dialog_since "$line" "the record keys"
screenshot "$WORK/keys.png"

# Delete asks as the button does: Escape keeps the record, OK deletes it.
click_button next
shows 2
press "$win" Delete
dialog=$(wait_window Confirmation)
dismiss "$dialog" Escape
shows 2
press "$win" Right
shows 3
press "$win" Left
shows 2
press "$win" Delete
dialog=$(wait_window Confirmation)
dismiss "$dialog" Return
shows 3 # the record after the deleted one
press "$win" Home
shows 1
press "$win" Right
shows 3 # record 2 is gone
press "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"
[[ ! -s $WORK/stderr ]] || fail "errors were reported: $(cat "$WORK/stderr")"
[[ $(sha "$db") == "$before" ]] || fail "the database file changed"

# No record: the Delete button is disabled, so the key asks nothing. The close request after
# it is handled after the key: a box the key opened would be mapped before the window goes.
sqlite3 "$WORK/empty.db" "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData BLOB)"
start_blobview "$WORK/empty.db"
win=$(wait_window Form1)
line=$(log_lines)
for key in Delete Home End Left Right; do
    press "$win" "$key"
done
press "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS on the empty database"
no_dialog_since "$line" "Delete on an empty database"
echo "PASS"
