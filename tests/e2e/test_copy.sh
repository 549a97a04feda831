#!/usr/bin/env bash
# Ctrl+C copies the picture: the bytes it was stored as under their MIME type, and its pixels at
# full size, turned as its file says, with their alpha, read back by xclip as another program
# would paste them. Ctrl+I shows the picture's information in a box of its own.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
command -v xclip >/dev/null || fail "xclip is missing (scripts/setup.sh installs it)"
command -v exiftool >/dev/null || fail "exiftool is missing (scripts/setup.sh installs it)"
start_display

# A half transparent PNG, and a 2000 x 1200 JPEG tagged "turn a quarter clockwise", which the
# view decodes at a reduced scale.
convert -size 40x30 "xc:rgba(255,0,0,0.5)" "$WORK/alpha.png"
convert -size 2000x1200 xc:lime -fill blue -draw "rectangle 0,0 999,599" -quality 90 "$WORK/photo.jpg"
exiftool -q -q -n -overwrite_original -Orientation=6 "$WORK/photo.jpg" || fail "exiftool failed"
db="$WORK/images.db"
"$IMPORT" "$db" "$WORK/alpha.png" "$WORK/photo.jpg" >/dev/null 2>"$WORK/import.log" ||
    fail "import: $(cat "$WORK/import.log")"

paste_as() { xclip -selection clipboard -t "$1" -o >"$2" 2>/dev/null; }
offered() { xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qx "$1"; }

start_blobview "$db"
win=$(wait_window Form1)
press "$win" ctrl+c
until_true "$TIMEOUT" offered image/png || fail "no picture on the clipboard"
paste_as image/png "$WORK/pasted.png"
cmp -s "$WORK/pasted.png" "$WORK/alpha.png" || fail "the PNG pasted is not the stored PNG"

click_at "$win" 135 28 # Next
press "$win" ctrl+c
until_true "$TIMEOUT" offered image/jpeg || fail "no JPEG on the clipboard"
paste_as image/jpeg "$WORK/pasted.jpg"
cmp -s "$WORK/pasted.jpg" "$WORK/photo.jpg" || fail "the JPEG pasted is not the stored JPEG"
paste_as image/png "$WORK/pixels.png"
[[ $(identify -format '%w %h' "$WORK/pixels.png") == "1200 2000" ]] ||
    fail "the pixels pasted are $(identify -format '%w x %h' "$WORK/pixels.png"), not the whole turned picture"
# Turned a quarter clockwise, the blue top left quarter is at the top right.
top_right=$(convert "$WORK/pixels.png" -crop 1x1+900+300 -format '%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)]' info:)
cells_match "$top_right" 0,0,255 || fail "the pasted pixels are not turned: $top_right at the top right"
press "$win" ctrl+i
info=$(wait_window "Picture information")
dismiss "$info" Return
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"
echo "PASS"
