#!/usr/bin/env bash
# Pictures tagged with an Adobe RGB profile (by ImageMagick) show in sRGB, as ImageMagick's own
# conversion gives them, not with their numbers taken as sRGB; the double-click export writes a
# stored JPEG as it is (its profile in it) and encodes the PNG from the converted pixels. Ctrl+I
# names the profile. An animated WebP with the profile, played with --animate, shows every
# frame converted. Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
icc=/usr/share/color/icc/ghostscript
[[ -r $icc/a98.icc && -r $icc/srgb.icc ]] || fail "no ICC profiles in $icc (scripts/setup.sh installs libgs-common)"
mkdir -p "$WORK/cwd"

convert -size 64x48 "xc:rgb(180,60,60)" -fill "rgb(60,160,60)" -draw "rectangle 32,0 63,23" \
    -fill "rgb(60,60,170)" -draw "rectangle 0,24 31,47" -fill "rgb(170,170,60)" \
    -draw "rectangle 32,24 63,47" "$WORK/plain.png"
convert "$WORK/plain.png" -profile "$icc/a98.icc" "$WORK/a98.png"
convert "$WORK/plain.png" -profile "$icc/a98.icc" -quality 95 "$WORK/a98.jpg"
db="$WORK/images.db"
"$IMPORT" "$db" "$WORK/a98.jpg" "$WORK/a98.png" 2>"$WORK/import.log" ||
    fail "import failed: $(cat "$WORK/import.log")"

# The quadrants' colours by ImageMagick's conversion (lcms) to sRGB, and as stored.
pixel() { convert "$1" "${@:3}" -crop "1x1+$2" -format '%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)]' info:; }
converted=$(for at in 16+12 48+12 16+36 48+36; do echo "$(pixel "$WORK/a98.png" "$at" -profile "$icc/srgb.icc")"; done | xargs)
as_stored=$(for at in 16+12 48+12 16+36 48+36; do echo "$(pixel "$WORK/plain.png" "$at")"; done | xargs)
cells_match "$converted" "$as_stored" && fail "the profile changes too little to be seen"

start_display
start_blobview "$db"
win=$(wait_window Form1)
# The stored JPEG is written with its profile in it.
export_stored_then_drawn "$win" "$WORK/a98.jpg" "$converted" "the Adobe RGB JPEG" "the Adobe RGB PNG"
screenshot "$WORK/view.png"
[[ $(identify -format '%[profile:icc]' "$WORK/cwd/2.jpg" 2>/dev/null) == "" ]] ||
    fail "2.jpg carries a profile, its pixels are sRGB"
exported=$(for at in 16+12 48+12 16+36 48+36; do echo "$(pixel "$WORK/cwd/2.jpg" "$at")"; done | xargs)
cells_match "$exported" "$converted" || fail "2.jpg holds $exported, not the converted $converted"

# Ctrl+I: the box names the colour space the picture came from.
press "$win" ctrl+i
info=$(wait_window "Picture information")
screenshot "$WORK/info.png"
dismiss "$info" Return
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"

# --animate: both frames of a WebP with the profile (the second mirrored) show converted.
command -v img2webp >/dev/null && command -v webpmux >/dev/null ||
    fail "img2webp or webpmux is not installed (scripts/setup.sh installs webp)"
convert "$WORK/plain.png" -flop "$WORK/flopped.png"
img2webp -loop 0 -lossless -d 300 "$WORK/plain.png" "$WORK/flopped.png" -o "$WORK/plain.webp" \
    >/dev/null 2>&1 || fail "img2webp failed"
webpmux -set icc "$icc/a98.icc" "$WORK/plain.webp" -o "$WORK/a98.webp" >/dev/null 2>&1 ||
    fail "webpmux failed"
"$IMPORT" "$WORK/anim.db" "$WORK/a98.webp" 2>"$WORK/import.log" ||
    fail "import failed: $(cat "$WORK/import.log")"
read -r tl tr bl br <<<"$converted"
start_blobview "$WORK/anim.db" --animate
win=$(wait_window Form1)
wait_quadrants "$win" "$tr $tl $br $bl" "the second frame of the Adobe RGB WebP"
screenshot "$WORK/animated.png"
wait_quadrants "$win" "$converted" "the first frame of the Adobe RGB WebP, played again"
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"
echo "PASS"
