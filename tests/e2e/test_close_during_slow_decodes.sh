#!/usr/bin/env bash
# A close request ends the program while a TIFF or a HEIF picture decodes, or an SVG drawing of
# too many shapes to draw in bands, which their libraries cannot stop part way: their decode is left on a thread of its own ("decode aside") as the
# program ends. Each time the program exits with 0, the double-click held behind the close never
# exports, and nothing is reported.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
start_display

mkdir -p "$WORK/pictures"
cd "$WORK/pictures"
convert -size 40x30 "xc:rgb(30,160,220)" first.png
convert -size 8000x8000 "xc:rgb(200,30,90)" -depth 8 -compress zip -define tiff:rows-per-strip=8000 slow.tif
convert -size 8192x4096 gradient:red-blue gradient.png
heif-enc -p preset=ultrafast -q 50 -o slow.heic gradient.png >/dev/null 2>&1 || fail "heif-enc failed"
crowded_svg crowded.svg

table="CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData BLOB);
       INSERT INTO tblImageData VALUES (1, 0, readfile('first.png'));"
sqlite3 "$WORK/first.db" "$table" || fail "sqlite3 failed"
mapfile -t cells < <(reference_cells "$WORK/first.db")

# Threads of the process by the names it gives them: the decode of the record shown, the
# decode ahead (busy while it runs), and a decode left to a thread of its own.
threads() { cat /proc/"$BV_PID"/task/*/comm 2>/dev/null; }
running_threads() {
    local task
    for task in /proc/"$BV_PID"/task/*; do
        # The state follows the name in parentheses, which may hold spaces.
        [[ $(sed 's/.*) //' "$task/stat" 2>/dev/null) == R* ]] && cat "$task/comm" 2>/dev/null
    done
}
decoding() {
    threads | grep -qx -e "view decode" -e "decode aside" ||
        running_threads | grep -qx "decode ahead"
}
aside() { threads | grep -qx "decode aside"; }

# close_while_decoding LABEL FILE [aside]: record 2 is FILE; Next onto it, and once it decodes
# (on a thread of its own with "aside"), a double-click (held while the record operation waits
# for its picture) and a close request.
close_while_decoding() {
    local label=$1 file=$2 db="$WORK/$1.db" seen=decoding
    [[ ${3:-} == aside ]] && seen=aside
    sqlite3 "$db" "$table INSERT INTO tblImageData VALUES (2, 0, readfile('$file'));" ||
        fail "sqlite3 failed"
    # Seen decoding, it may end before the program is stopped on a loaded machine: then again.
    local attempt
    for attempt in 1 2 3 4 5; do
        : >"$WORK/stderr"
        start_blobview "$db"
        win=$(wait_window Form1)
        wait_view "$win" "${cells[0]}" "record 1 ($label)"
        click_navigator "$win" next
        until_true "$TIMEOUT" "$seen" || fail "$label: no decode of record 2 seen"
        kill -STOP "$BV_PID"
        "$seen" && break
        kill -CONT "$BV_PID"
        kill "$BV_PID"
        wait_exit
        ((attempt < 5)) || fail "$label: the decode always ended before the close"
    done
    click_at "$win" 327 296 2
    close_box "$win"
    kill -CONT "$BV_PID"
    wait_exit
    [[ $EXIT_STATUS == 0 ]] || fail "$label: closing while decoding: exit status $EXIT_STATUS"
    [[ -z $(ls "$WORK/cwd") ]] || fail "$label: input held behind the close ran: $(ls "$WORK/cwd")"
    [[ ! -s $WORK/stderr ]] || fail "$label: closing while decoding reported: $(cat "$WORK/stderr")"
}

close_while_decoding TIFF slow.tif aside
close_while_decoding HEIF slow.heic aside
close_while_decoding SVG crowded.svg aside
echo "ok"
