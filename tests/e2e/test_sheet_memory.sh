#!/usr/bin/env bash
# The contact sheet (in the main window, in the picture's place) scrolled over a table many
# times larger than the memory kept for pictures (--picture-memory): the resident memory of the
# real program stays within that bound plus what the pictures themselves say must be held beyond
# it, above the program's own size.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/pixels.sh"
IMPORT=$3
start_display

# 96 photo-like JPEGs of 1600 x 1200 (a colour of their own under fine noise, so they encode
# to a photo's size), twelve colours in turns.
W=1600 H=1200 RECORDS=96 BUDGET_MIB=24
mkdir -p "$WORK/pictures"
colour() { echo "$((40 + ($1 % 12) * 17)),$((230 - ($1 % 12) * 15)),$((60 + ($1 % 4) * 50))"; }
files=()
for i in $(seq 0 11); do
    convert -size ${W}x$H "xc:rgb($(colour "$i"))" -attenuate 0.6 +noise Gaussian -quality 92 \
        "$WORK/pictures/$i.jpg" || fail "convert could not write picture $i"
done
for n in $(seq 1 $RECORDS); do files+=("$WORK/pictures/$(((n - 1) % 12)).jpg"); done
db="$WORK/photos.db"
"$IMPORT" "$db" "${files[@]}" >/dev/null 2>"$WORK/import.log" || fail "import: $(cat "$WORK/import.log")"
field=$(sqlite3 "$db" "SELECT max(length(ImageData)) FROM tblImageData")
table=$(sqlite3 "$db" "SELECT sum(length(ImageData)) FROM tblImageData")
((table > 4 * BUDGET_MIB * 1048576)) || fail "the table holds $table bytes: not 4 times the budget"

status_kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }

# The program's own size: the same windows on a table of one small picture.
small="$WORK/small.db"
convert -size 32x24 "xc:rgb(10,200,30)" "$WORK/small.png"
"$IMPORT" "$small" "$WORK/small.png" >/dev/null 2>>"$WORK/import.log" || fail "import of the small table"
start_blobview --no-settings --sheet --picture-memory $BUDGET_MIB "$small"
win=$(wait_window Form1)
# The sheet in the picture's place at 8,56: the first cell's thumbnail is centred at 79,127.
small_shown() { cells_match "$("$XPROBE" grid "$win" 73 121 12 12 1 1)" "10,200,30"; }
until_true "$TIMEOUT" small_shown || fail "the small picture is not shown"
base=$(status_kib "$BV_PID" VmHWM)
close_box "$win"
wait_exit
((EXIT_STATUS == 0)) || fail "blobview ended with $EXIT_STATUS"

start_blobview --no-settings --sheet --picture-memory $BUDGET_MIB "$db"
win=$(wait_window Form1)
# Down the sheet's first column by its Down key, a row of four a press: the sheet scrolls row by
# row, each current cell's thumbnail waited for (the first three rows as they stand, then the
# current row at the bottom of the 478 pixel viewport), the thumbnails of the screen and of the
# next one decoded meanwhile.
for ((row = 0; row * 4 < RECORDS; row++)); do
    n=$((row * 4 + 1))
    expected=$(colour $((n - 1)))
    y=$((row <= 2 ? 57 + row * 158 + 70 : 57 + 478 - 158 + 70))
    shows() { cells_match "$("$XPROBE" grid "$win" 73 $((y - 6)) 12 12 1 1)" "$expected"; }
    until_true "$TIMEOUT" shows ||
        fail "record $n: its cell shows $("$XPROBE" grid "$win" 73 $((y - 6)) 12 12 1 1), not $expected"
    (((row + 1) * 4 < RECORDS)) && press "$win" Down
done
peak=$(status_kib "$BV_PID" VmHWM)

# Beyond the budget, as the input makes it (each a property of the pictures, the view's size
# and the most workers the sheet has):
# - the picture shown: its field, its raster as decoded (at most W x H x 4 bytes; DCT scaling
#   gives less) and the copy painted at the view's 639 x 480, twice while a move replaces it;
# - the thumbnails' fields handed to the workers and not yet decoded: 2 for each of at most 8
#   workers, and each worker's decode in hand at one eighth of W x H;
# - the cells in view, kept whatever else: at most 8 x 5 thumbnails of 128 x 128 x 4 bytes.
shown=$((2 * (field + W * H * 4 + 639 * 480 * 4)))
workers=$((16 * field + 8 * (W / 8) * (H / 8) * 4))
cells=$((40 * 128 * 128 * 4))
bound_kib=$(((BUDGET_MIB * 1048576 + shown + workers + cells) / 1024 + base))
echo "program alone $((base / 1024)) MiB, peak $((peak / 1024)) MiB, bound $((bound_kib / 1024)) MiB" \
     "(budget $BUDGET_MIB MiB, table $((table / 1048576)) MiB)"
# Under AddressSanitizer the allocator keeps what is freed in quarantine and shadows every byte:
# resident memory says nothing of the program's bound there, which the plain build checks.
if [[ ${BLOBVIEW_SANITIZED:-0} == 1 ]]; then
    echo "bound not checked in a sanitizer build"
else
    ((peak <= bound_kib)) || fail "peak resident memory $((peak / 1024)) MiB beyond $((bound_kib / 1024)) MiB"
fi
# Return shows the last record chosen in the single view.
press "$win" Return
last=$(colour $((RECORDS - 4)))
returned() { cells_match "$("$XPROBE" grid "$win" 200 200 240 240 1 1)" "$last"; }
until_true "$TIMEOUT" returned || fail "the single view shows $("$XPROBE" grid "$win" 200 200 240 240 1 1), not $last"
close_box "$win"
wait_exit
((EXIT_STATUS == 0)) || fail "blobview ended with $EXIT_STATUS"
echo "PASS"
