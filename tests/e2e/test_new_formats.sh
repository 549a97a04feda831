#!/usr/bin/env bash
# A database of the pictures users' databases hold today, made by Debian's own encoders: a HEIC
# photo, an AVIF, a JPEG XL, an SVG drawing, a plain Windows icon and a picture stored as a data
# URI (in a BLOB column, then in a TEXT column). The viewer shows each one's colour over the
# whole view as the navigator moves through them, and --list counts each under its format's name.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
for tool in heif-enc avifenc cjxl convert sqlite3 base64; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
mkdir -p "$WORK/cwd" "$WORK/pictures"
cd "$WORK/pictures"
# Truecolour PNGs: heif-enc reads a palette PNG of two colours wrongly.
convert -size 64x48 xc:'rgb(220,30,40)' PNG24:red.png
convert -size 64x48 xc:'rgb(20,200,60)' PNG24:green.png
convert -size 64x48 xc:'rgb(30,40,210)' PNG24:blue.png
convert -size 64x48 xc:'rgb(200,0,200)' PNG24:magenta.png
convert -size 64x48 xc:'rgb(0,190,200)' PNG24:cyan.png
heif-enc -q 95 red.png -o red.heic >/dev/null || fail "heif-enc failed"
avifenc -l green.png green.avif >/dev/null || fail "avifenc failed"
cjxl -d 0 blue.png blue.jxl 2>/dev/null || fail "cjxl failed"
convert magenta.png -define icon:auto-resize=48,16 magenta.ico || fail "convert failed"
cat >yellow.svg <<'SVG'
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="24"><rect width="32" height="24" fill="rgb(230,210,20)"/></svg>
SVG
db="$WORK/new.db"
sqlite3 "$db" "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData BLOB);
INSERT INTO tblImageData (ImageData) VALUES (readfile('red.heic')), (readfile('green.avif')),
  (readfile('blue.jxl')), (readfile('yellow.svg')), (readfile('magenta.ico')),
  ('data:image/png;base64,$(base64 -w0 cyan.png)');" || fail "sqlite3 failed"
before=$(sha "$db")

env -u DISPLAY "$BLOBVIEW" --list "$db" >"$WORK/stdout" 2>"$WORK/stderr" || fail "--list: $(cat "$WORK/stderr")"
grep -qF "1 PNG, 1 Windows icon, 1 HEIF, 1 AVIF, 1 JPEG XL, 1 SVG, 0 NULL, 0 empty, 0 unrecognised" "$WORK/stdout" ||
    fail "--list counts: $(cat "$WORK/stdout")"

# solid R,G,B: the cells of a view that shows that colour all over.
solid() {
    local i line=
    for i in $(seq 48); do line+="${line:+ }$1"; done
    echo "$line"
}

start_display
start_blobview "$db"
win=$(wait_window Form1)
colours=("220,30,40" "20,200,60" "30,40,210" "230,210,20" "200,0,200" "0,190,200")
names=(HEIC AVIF "JPEG XL" SVG icon "data URI")
for i in "${!colours[@]}"; do
    ((i == 0)) || click_at "$win" 135 28 # next
    wait_view "$win" "$(solid "${colours[i]}")" "the ${names[i]} picture"
done
press "$win" alt+F4
wait_exit
[[ $(sha "$db") == "$before" ]] || fail "the database was written"

# A web application's table: the picture as a data URI in a TEXT column.
notes="$WORK/notes.db"
sqlite3 "$notes" "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, picture TEXT);
INSERT INTO notes (title, picture) VALUES ('a', 'data:image/png;base64,$(base64 -w0 red.png)');" ||
    fail "sqlite3 failed"
env -u DISPLAY "$BLOBVIEW" --list "$notes" >"$WORK/stdout" 2>"$WORK/stderr" || fail "--list: $(cat "$WORK/stderr")"
grep -qF "  column picture (TEXT): 1 row" "$WORK/stdout" && grep -qF "    1 PNG, 0 NULL" "$WORK/stdout" ||
    fail "--list of the notes: $(cat "$WORK/stdout")"
start_blobview --table notes --column picture "$notes"
win=$(wait_window Form1)
wait_view "$win" "$(solid "220,30,40")" "the picture of the TEXT column"
press "$win" alt+F4
wait_exit
