#!/usr/bin/env bash
# Browse a 25-record database with the navigator, export pictures by double-clicking, delete a
# record, and close the window: the window's frame stands where its definition says, after every
# move the view shows the record's picture, the exports match the stored pictures and the
# database file is unchanged.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
start_display

# 25 JPEG pictures of different sizes and colours.
mkdir -p "$WORK/pictures"
files=()
for i in $(seq 1 25); do
    files+=("$WORK/pictures/$(printf %02d "$i").jpg")
done
pids=()
for i in $(seq 1 25); do
    convert -size "$((40 + i))x$((30 + i))" "xc:rgb($((i * 10)),$((250 - i * 9)),120)" "${files[i - 1]}" &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "convert failed"; done
db="$WORK/images.db"
"$IMPORT" "$db" "${files[@]}" 2>"$WORK/import.log" || fail "import failed: $(cat "$WORK/import.log")"
before=$(sha "$db")
mapfile -t cells < <(reference_cells "$db")
((${#cells[@]} == 25)) || fail "view reference: ${cells[*]}"

start_blobview "$db"
win=$(wait_window Form1)
read -r width height < <(xwininfo -id "$win" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}')
[[ "$width $height" == "666 552" ]] || fail "client area is ${width}x${height}"
# The outer corner of the frame stands where the window definition puts it.
[[ $("$XPROBE" frame "$win") == "437 183" ]] || fail "the frame's corner is at $("$XPROBE" frame "$win")"
wait_view "$win" "${cells[0]}" "record 1"
screenshot "$WORK/started.png"

# Client coordinates of the navigator's buttons (centres) and of the picture.
button() {
    case $1 in
        first) echo 33 ;; prior) echo 84 ;; next) echo 135 ;; last) echo 186 ;;
        insert) echo 237 ;; delete) echo 288 ;; edit) echo 338 ;; post) echo 388 ;;
        cancel) echo 438 ;; refresh) echo 488 ;;
    esac
}
click_button() { click_at "$win" "$(button "$1")" 28; }
# shows ROW: the view shows the picture of database row ROW (1-based).
shows() { wait_view "$win" "${cells[$1 - 1]}" "row $1"; }
export_picture() { click_at "$win" 327 296 2; }
expect_export() {
    local name=$1 expected=$2
    same() { cmp -s "$WORK/cwd/$name" "$expected"; }
    until_true "$TIMEOUT" same || fail "$name was not written as $expected"
}

export_picture
expect_export 1.jpg "${files[0]}"

for i in $(seq 2 13); do
    click_button next
    shows "$i"
done
export_picture
expect_export 13.jpg "${files[12]}"

click_button last
shows 25
export_picture
expect_export 25.jpg "${files[24]}"
click_button prior
shows 24

click_button first
shows 1
for i in $(seq 2 5); do
    click_button next
    shows "$i"
done
click_button delete
dialog=$(wait_window Confirmation)
dismiss "$dialog" Return
shows 6 # the record after the deleted one is record 5 now
export_picture
expect_export 5.jpg "${files[5]}"

# Refresh is refused while a change is pending: the error dialog, and OK carries on.
click_button refresh
dialog=$(wait_window blobview)
dismiss "$dialog" Return
expected_error="EDatabaseError: Must apply updates before refreshing data"
[[ $(cat "$WORK/stderr") == "$expected_error" ]] || fail "standard error: $(cat "$WORK/stderr")"
click_button next
shows 7

# Inserting: the record number is 0 and the view is empty, so 0.jpg is an empty file.
click_button insert
wait_view "$win" "$(background_cells "$win")" "nothing while inserting"
export_picture
until_true "$TIMEOUT" test -e "$WORK/cwd/0.jpg" || fail "0.jpg was not written"

# Closing while inserting asks nothing and writes nothing.
screenshot "$WORK/before-close.png"
press "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS after closing the window"
[[ ! -s $WORK/cwd/0.jpg ]] || fail "0.jpg is not an empty file"
[[ $(cat "$WORK/stderr") == "$expected_error" ]] || fail "errors were reported: $(cat "$WORK/stderr")"
[[ $(sha "$db") == "$before" ]] || fail "the database file changed"
[[ ! -e $db-journal ]] || fail "a journal was left behind"
echo "ok"
