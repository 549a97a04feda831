#!/usr/bin/env bash
# Pictures whose files carry an EXIF orientation (written by exiftool) show turned as their
# files say; the double-click export writes a stored JPEG as it is (its tag kept) and encodes
# other pictures from what the view shows; --no-orientation shows the pixels as stored.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
command -v exiftool >/dev/null || fail "exiftool is missing (scripts/setup.sh installs it)"
mkdir -p "$WORK/cwd"

# Red top left, lime top right, blue bottom left, yellow bottom right; tagged "turn a quarter
# clockwise", which shows blue top left, red top right, yellow bottom left, lime bottom right.
convert -size 64x48 xc:red -fill lime -draw "rectangle 32,0 63,23" -fill blue \
    -draw "rectangle 0,24 31,47" -fill yellow -draw "rectangle 32,24 63,47" "$WORK/stored.png"
convert "$WORK/stored.png" -quality 95 "$WORK/turned.jpg"
cp "$WORK/stored.png" "$WORK/turned.png"
exiftool -q -q -n -overwrite_original -Orientation=6 "$WORK/turned.jpg" "$WORK/turned.png" ||
    fail "exiftool could not tag the pictures"
db="$WORK/images.db"
"$IMPORT" "$db" "$WORK/turned.jpg" "$WORK/turned.png" 2>"$WORK/import.log" ||
    fail "import failed: $(cat "$WORK/import.log")"

turned="0,0,255 255,0,0 255,255,0 0,255,0"
as_stored="255,0,0 0,255,0 0,0,255 255,255,0"

start_display
start_blobview "$db"
win=$(wait_window Form1)
# The stored JPEG is written with its tag in it.
export_stored_then_drawn "$win" "$WORK/turned.jpg" "$turned" "the tagged JPEG" "the tagged PNG"
[[ $(identify -format '%w %h' "$WORK/cwd/2.jpg") == "48 64" ]] ||
    fail "2.jpg is $(identify -format '%w x %h' "$WORK/cwd/2.jpg"), not upright"
[[ $(exiftool -q -q -n -s3 -Orientation "$WORK/cwd/2.jpg") == "" ]] || fail "2.jpg carries a tag"
top_right=$(convert "$WORK/cwd/2.jpg" -crop 1x1+40+8 -format '%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)]' info:)
cells_match "$top_right" "255,0,0" ||
    fail "2.jpg is not red at its top right"
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"

start_blobview --no-orientation "$db"
win=$(wait_window Form1)
wait_quadrants "$win" "$as_stored" "--no-orientation"
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS with --no-orientation"
echo "PASS"
