#!/usr/bin/env bash
# Browse a 25-record database with the navigator, export pictures by double-clicking, delete a
# record, and close the window: the exports match the stored pictures and the database file is
# unchanged. Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
start_display

# 25 JPEG pictures of different sizes and colours.
mkdir -p "$WORK/pictures"
files=()
for i in $(seq 1 25); do
    f="$WORK/pictures/$(printf %02d "$i").jpg"
    convert -size "$((40 + i))x$((30 + i))" "xc:rgb($((i * 10)),$((250 - i * 9)),120)" "$f"
    files+=("$f")
done
db="$WORK/images.db"
"$IMPORT" "$db" "${files[@]}" 2>"$WORK/import.log" || fail "import failed: $(cat "$WORK/import.log")"
before=$(sha "$db")

start_blobview "$db"
win=$(wait_window Form1)
sleep 0.5
screenshot "$WORK/started.png"
read -r width height < <(xwininfo -id "$win" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}')
[[ "$width $height" == "666 552" ]] || fail "client area is ${width}x${height}"

# Client coordinates of the navigator's buttons (centres) and of the picture.
button() {
    case $1 in
        first) echo 33 ;; prior) echo 84 ;; next) echo 135 ;; last) echo 186 ;;
        insert) echo 237 ;; delete) echo 288 ;; edit) echo 338 ;; post) echo 388 ;;
        cancel) echo 438 ;; refresh) echo 488 ;;
    esac
}
click_button() { click_at "$win" "$(button "$1")" 28 "${2:-1}"; sleep 0.3; }
export_picture() { click_at "$win" 327 296 2; sleep 0.5; }
expect_export() {
    local name=$1 expected=$2
    wait_file "$WORK/cwd/$name" || fail "$name was not written"
    cmp -s "$WORK/cwd/$name" "$expected" || fail "$name differs from $expected"
}

export_picture
expect_export 1.jpg "${files[0]}"

for _ in $(seq 12); do click_button next; done
export_picture
expect_export 13.jpg "${files[12]}"

click_button last
export_picture
expect_export 25.jpg "${files[24]}"

click_button first
for _ in $(seq 4); do click_button next; done
click_button delete
dialog=$(wait_window Confirmation)
dismiss "$dialog" Return
sleep 0.5
export_picture
expect_export 5.jpg "${files[5]}"

# Refresh is refused while a change is pending: the error dialog, and OK carries on.
click_button refresh
dialog=$(wait_window blobview)
dismiss "$dialog" Return
sleep 0.3
expected_error="EDatabaseError: Must apply updates before refreshing data"
[[ $(cat "$WORK/stderr") == "$expected_error" ]] || fail "standard error: $(cat "$WORK/stderr")"

# Inserting: the record number is 0 and the view is empty, so 0.jpg is an empty file.
click_button insert
export_picture
wait_file "$WORK/cwd/0.jpg" && [[ ! -s $WORK/cwd/0.jpg ]] || fail "0.jpg is not an empty file"

# Closing while inserting asks nothing and writes nothing.
screenshot "$WORK/before-close.png"
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS after closing the window"
[[ $(cat "$WORK/stderr") == "$expected_error" ]] || fail "errors were reported: $(cat "$WORK/stderr")"
[[ $(sha "$db") == "$before" ]] || fail "the database file changed"
[[ ! -e $db-journal ]] || fail "a journal was left behind"
echo "ok"
