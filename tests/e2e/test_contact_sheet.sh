#!/usr/bin/env bash
# The contact sheet (G, the view's menu, --sheet): a second window whose cells show each
# record's picture, a marked placeholder without any box for a picture that cannot be shown, the
# selection following the navigator and a click moving the main window, an insert in memory
# seen at once, Save pictures as for the cells selected, and the sheet closed while its
# thumbnails decode.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/pixels.sh"
IMPORT=$3
start_display

db="$WORK/images.db"
five_colours_database "$IMPORT" "$db"
# Record 6: a JPEG cut after its first marker, which no decoder can show.
sqlite3 "$db" "INSERT INTO tblImageData (keyImage, ImageType, ImageData) VALUES (6, 0, X'FFD8FFE000104A46494600')" ||
    fail "sqlite3 could not add the broken record"
# A column to name the saved files by.
sqlite3 "$db" "ALTER TABLE tblImageData ADD COLUMN label TEXT; UPDATE tblImageData SET label = 'colour ' || keyImage" ||
    fail "sqlite3 could not add the label column"
colour() { echo "$(($1 * 50)),$((255 - $1 * 40)),$(($1 * 20))"; }

# The sheet's cells: 140 x 158 pixels each (a 128 pixel thumbnail, a padding of 6, the record
# number under it), left to right from the viewport's top left, one pixel in from the window.
cell_x() { echo $(((($1 - 1) % COLUMNS_SEEN) * 140 + 1 + 70)); }
cell_y() { echo $(((($1 - 1) / COLUMNS_SEEN) * 158 + 1 + 70)); }
# A corner of the cell, inside its selection highlight and outside the thumbnail.
corner() { pixel "$WORK/sheet.png" $((($(cell_x "$1") - 66))) $((($(cell_y "$1") - 66))); }
shoot_sheet() { import -window "$sheet" "$WORK/sheet.png" 2>/dev/null || fail "no picture of the sheet"; }
# wait_cell N COLOUR [DY]: waits until cell N shows COLOUR at its middle (DY pixels below it).
wait_cell() {
    local n=$1 expected=$2 dy=${3:-0}
    cell_colour() { pixel "$WORK/sheet.png" "$(cell_x "$n")" "$(($(cell_y "$n") + dy))"; }
    cell_is() { shoot_sheet && cells_match "$(cell_colour)" "$expected"; }
    until_true "$TIMEOUT" cell_is || fail "cell $n shows $(cell_colour), not $expected"
}

start_blobview --no-settings --sheet "$db"
win=$(wait_window Form1)
sheet=$(wait_window "Contact sheet")
width=$(xwininfo -id "$sheet" | awk '/Width:/{print $2}')
COLUMNS_SEEN=$(((width - 2) / 140))
((COLUMNS_SEEN >= 3)) || fail "the sheet is $width pixels wide: fewer than 3 columns"

for n in 1 2 3 4 5; do
    wait_cell "$n" "$(colour "$n")"
done
# The broken picture: the marked placeholder's pink beside its cross, and no box came up for it.
wait_cell 6 "250,228,228" 30
mapped=$(awk '$1 == "map" && $3 != "-"' "$WORK/windows.log" | grep -v -e ' Form1$' -e ' Contact sheet$' || true)
[[ -z $mapped ]] || fail "a window came up from the sheet: $mapped"

# The selection follows the navigator: record 1, then 2 after Next.
shoot_sheet
unselected=$(corner 3)
[[ $(corner 1) != "$unselected" ]] || fail "record 1 is not selected in the sheet"
click_navigator "$win" next
focus "$sheet" # over the main window again, to be seen
selected_moved() { shoot_sheet && [[ $(corner 2) != "$unselected" && $(corner 1) == "$unselected" ]]; }
until_true "$TIMEOUT" selected_moved || fail "the selection did not follow Next: $(corner 1) $(corner 2)"

# A click on cell 4 makes record 4 current in the main window.
click_at "$sheet" "$(cell_x 4)" "$(cell_y 4)"
focus "$win"
wait_colour "$win" "$(colour 4)"
# Return shows the record in the single view: the sheet goes.
press "$sheet" Right
press "$sheet" Return
wait_gone "$sheet" "Return"
wait_colour "$win" "$(colour 5)"

# An insert in memory: a new empty record before record 4, seen in the sheet at once (G opens
# it again), record 4 now in the fifth cell.
click_navigator "$win" prior
wait_colour "$win" "$(colour 4)"
click_navigator "$win" insert
click_navigator "$win" post
press "$win" g
sheet=$(wait_window "Contact sheet")
wait_cell 5 "$(colour 4)"
wait_cell 6 "$(colour 5)"
shoot_sheet
cells_match "$(pixel "$WORK/sheet.png" "$(cell_x 4)" "$(cell_y 4)")" "$(colour 4)" &&
    fail "cell 4 still shows record 4's picture after the insert"

# sheet_menu N: the sheet's context menu over cell N, once a window maps after the click (a
# window of the save before, a tooltip or the dialog's completer, is not taken for it).
sheet_menu() {
    local line
    line=$(log_lines)
    xdotool mousemove --window "$sheet" "$(cell_x "$1")" "$(cell_y "$1")" click 3
    menu_up() { tail -n +"$((line + 1))" "$WORK/windows.log" | grep -q '^map '; }
    until_true "$TIMEOUT" menu_up || fail "no menu over the sheet"
}

# "Save pictures as..." for cells 1 to 3 (a click, then Shift and a click), from the sheet's
# menu, into a folder typed in the dialog: each stored file under its record number.
mkdir "$WORK/out"
focus "$sheet"
click_at "$sheet" "$(cell_x 1)" "$(cell_y 1)"
xdotool keydown shift mousemove --window "$sheet" "$(cell_x 3)" "$(cell_y 3)" click 1 keyup shift
sheet_menu 2
xdotool key Down Down Return
dialog=$(wait_window "Save pictures as...")
focus "$dialog"
xdotool type --delay 10 "$WORK/out"
xdotool key Return
wait_gone "$dialog" "Return in the folder dialog"
saved() { [[ -e $WORK/out/1.png && -e $WORK/out/2.png && -e $WORK/out/3.png ]]; }
until_true "$TIMEOUT" saved || fail "the pictures were not saved: $(ls "$WORK/out")"
for n in 1 2 3; do
    cmp -s "$WORK/out/$n.png" "$WORK/pictures/$n.png" || fail "$n.png is not record $n's stored file"
done
[[ $(ls "$WORK/out" | wc -l) == 3 ]] || fail "more files saved than chosen: $(ls "$WORK/out")"
# The files are named before the save has synced their folder: the next clicks wait for it.
wait_answering "$sheet"

# Cells 1 and 2 (a click, then Ctrl and a click) saved again, named by the label column in a
# folder of their own ("Name files by", Alt+B, in the same dialog).
mkdir "$WORK/named"
focus "$sheet"
click_at "$sheet" "$(cell_x 1)" "$(cell_y 1)"
xdotool keydown ctrl mousemove --window "$sheet" "$(cell_x 2)" "$(cell_y 2)" click 1 keyup ctrl
sheet_menu 2
xdotool key Down Down Return
dialog=$(wait_window "Save pictures as...")
focus "$dialog"
xdotool type --delay 10 "$WORK/named"
xdotool key alt+b ctrl+a
xdotool type --delay 10 "shots/{label}.{ext}"
xdotool key Return
wait_gone "$dialog" "Return in the folder dialog"
named_saved() { [[ -e "$WORK/named/shots/colour 1.png" && -e "$WORK/named/shots/colour 2.png" ]]; }
until_true "$TIMEOUT" named_saved || fail "the pictures were not saved by label: $(ls -R "$WORK/named")"
for n in 1 2; do
    cmp -s "$WORK/named/shots/colour $n.png" "$WORK/pictures/$n.png" ||
        fail "shots/colour $n.png is not record $n's stored file"
done
[[ $(ls "$WORK/named/shots" | wc -l) == 2 && $(ls "$WORK/named" | wc -l) == 1 ]] ||
    fail "other files saved than the two chosen: $(ls -R "$WORK/named")"

screenshot "$WORK/screen.png"
[[ -n ${BLOBVIEW_SHEET_SCREENSHOT:-} ]] && cp "$WORK/screen.png" "$BLOBVIEW_SHEET_SCREENSHOT"
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"

# Closed while decoding: forty large JPEGs, the sheet closed as soon as it is shown; the main
# window goes on answering and the program ends normally.
convert -size 3000x2000 gradient:red-blue -quality 92 "$WORK/big.jpg" || fail "convert could not write big.jpg"
big=()
for _ in $(seq 40); do big+=("$WORK/big.jpg"); done
"$IMPORT" "$WORK/big.db" "${big[@]}" >/dev/null 2>"$WORK/import.log" || fail "import: $(cat "$WORK/import.log")"
start_blobview --no-settings --sheet "$WORK/big.db"
win=$(wait_window Form1)
sheet=$(wait_window "Contact sheet")
dismiss "$sheet" alt+F4
running || fail "blobview ended when the sheet was closed"
press "$win" g
sheet=$(wait_window "Contact sheet")
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS after closing with the sheet open"
echo "PASS"
