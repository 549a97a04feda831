#!/usr/bin/env bash
# A picture that takes long to decode is decoded beside the window: while it decodes, the window
# repaints what it showed (unmapped and mapped again, it is not left blank), input made meanwhile
# waits for the record operation in hand (a second Next goes on from the slow record once it is
# shown, and the broken record after it reports its error then, once; so does the Next key), and a
# close request ends the program at once: the decode is given up and the input held behind it (a
# double-click that would export) never runs. A database dropped on the window meanwhile opens
# once the slow record is shown, never within the record operation that decodes it.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
start_display

# slow_png FILE: an interlaced 16-bit PNG of 8000 x 8000 pixels of one colour, some 600 KB whose
# seven passes of rows take the decoder a while.
slow_png() {
    python3 - "$1" <<'PY' || fail "could not write the slow PNG"
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
side = 8000
pixel = bytes([0xc8, 0x00, 0x1e, 0x00, 0x5a, 0x00])
z = zlib.compressobj(9)
data = []
for x0, y0, dx, dy in [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                       (1, 0, 2, 2), (0, 1, 1, 2)]:
    row = b'\0' + pixel * ((side - x0 + dx - 1) // dx)
    rows = (side - y0 + dy - 1) // dy
    for start in range(0, rows, 64):
        data.append(z.compress(row * min(64, rows - start)))
data.append(z.flush())
header = struct.pack('>IIBBBBB', side, side, 16, 2, 0, 0, 1)
with open(sys.argv[1], 'wb') as out:
    out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', b''.join(data)) +
              chunk(b'IEND', b''))
PY
}

mkdir -p "$WORK/pictures"
convert -size 40x30 "xc:rgb(30,160,220)" "$WORK/pictures/1.png"
convert -size 40x30 "xc:rgb(240,220,20)" "$WORK/pictures/3.jpg"
slow_png "$WORK/pictures/2.png"
db="$WORK/images.db"
# Record 3: a header naming PNG over JPEG bytes, which cannot be shown.
(cd "$WORK/pictures" && sqlite3 "$db" \
    "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData BLOB);
     INSERT INTO tblImageData VALUES (1, 0, readfile('1.png'));
     INSERT INTO tblImageData VALUES (2, 0, readfile('2.png'));
     INSERT INTO tblImageData VALUES (3, 0, X'03000000706E67' || readfile('3.jpg'));") ||
    fail "sqlite3 failed"
mapfile -t cells < <(reference_cells "$db")

# The decode of the record shown runs on a thread of that name.
decoding() { grep -qx "view decode" /proc/"$BV_PID"/task/*/comm 2>/dev/null; }
wait_decoding() { until_true "$TIMEOUT" decoding || fail "no decode beside the window after $1"; }

start_blobview "$db"
win=$(wait_window Form1)
wait_view "$win" "${cells[0]}" "record 1"
empty=$(background_cells "$win")

# The window repaints while the slow record decodes: unmapped and mapped again with the program
# stopped, it shows record 1 again once the program goes on, while the decode still runs.
click_navigator "$win" next
wait_decoding "next onto record 2"
kill -STOP "$BV_PID"
xdotool windowunmap --sync "$win"
xdotool windowmap --sync "$win"
kill -CONT "$BV_PID"
wait_view "$win" "${cells[0]}" "record 1 repainted while record 2 decodes"
decoding || fail "the decode of record 2 ended before the repaint was seen"
# A Next made meanwhile waits for record 2, then goes on to the broken record 3: its error is
# reported once, after record 2 was shown, and the view stays empty.
click_navigator "$win" next
dialog=$(wait_window blobview)
decoding && fail "the error box came up while record 2 was still decoding"
[[ $(grep -c . "$WORK/stderr") == 1 && $(cat "$WORK/stderr") == "EInvalidGraphic: "* ]] ||
    fail "standard error: $(cat "$WORK/stderr")"
dismiss "$dialog" Return
wait_view "$win" "$empty" "nothing for record 3"
# Back to record 2, and the Next key pressed while it decodes: the key takes effect once record 2
# is shown, through the window's keys, and record 3's error is reported again.
click_navigator "$win" prior
wait_decoding "prior onto record 2"
press "$win" Right
dialog=$(wait_window blobview)
[[ $(grep -c . "$WORK/stderr") == 2 ]] || fail "after the held key, standard error: $(cat "$WORK/stderr")"
dismiss "$dialog" Return
wait_view "$win" "$empty" "nothing for record 3 again"
press "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"

# A close request while record 2 decodes ends the program: the double-click before it, held
# until the decode ends, never exports.
: >"$WORK/stderr"
start_blobview "$db"
win=$(wait_window Form1)
wait_view "$win" "${cells[0]}" "record 1"
click_navigator "$win" next
wait_decoding "next onto record 2 again"
kill -STOP "$BV_PID"
click_at "$win" 327 296 2
close_box "$win"
kill -CONT "$BV_PID"
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "closing while decoding: exit status $EXIT_STATUS"
[[ -z $(ls "$WORK/cwd") ]] || fail "input held behind the close ran: $(ls "$WORK/cwd")"
[[ ! -s $WORK/stderr ]] || fail "closing while decoding reported: $(cat "$WORK/stderr")"

# A database dropped while record 2 decodes: the window system hands the drop over meanwhile,
# and it opens once record 2 is shown, so the window ends on the dropped database's picture
# (opened within the Next, the Next would go on to show record 2 over it).
: "${DRAG_SOURCE:?DRAG_SOURCE names the drag-source helper}"
convert -size 40x30 "xc:rgb(0,0,255)" "$WORK/pictures/blue.png"
blue="$WORK/blue.db"
(cd "$WORK/pictures" && sqlite3 "$blue" \
    "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData BLOB);
     INSERT INTO tblImageData VALUES (1, 0, readfile('blue.png'));") || fail "sqlite3 failed"
mapfile -t blue_cells < <(reference_cells "$blue")
: >"$WORK/stderr"
start_blobview "$db"
win=$(wait_window Form1)
wait_view "$win" "${cells[0]}" "record 1"
start_drag "$blue"
click_navigator "$win" next
wait_decoding "next onto record 2 before the drop"
drop_on "$win"
[[ $DROP_RESULT == copy ]] || fail "the drop was not taken while decoding: $(cat "$WORK/drag.log")"
decoding || fail "the decode of record 2 ended before the drop: the case proves nothing"
not_decoding() { ! decoding; }
until_true "$TIMEOUT" not_decoding || fail "record 2 still decodes"
wait_view "$win" "${blue_cells[0]}" "the dropped database once record 2 was shown"
[[ ! -s $WORK/stderr ]] || fail "the drop while decoding reported: $(cat "$WORK/stderr")"
press "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "after the drop: exit status $EXIT_STATUS"
echo "ok"
