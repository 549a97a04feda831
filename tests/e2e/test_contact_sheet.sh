#!/usr/bin/env bash
# The contact sheet (G, the view's menu, --sheet), shown in the main window in the picture's
# place: its cells show each record's picture, a marked placeholder without any box for a
# picture that cannot be shown, the selection follows the navigator and the sheet's own keys
# (before the window's), Return, Escape and G show the single picture again on the record
# chosen, an insert in memory is seen at once, Save pictures as saves the cells selected, and
# the sheet is left and the window closed while its thumbnails decode.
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
# number under it), left to right from the viewport's top left: one pixel in from the picture
# view's place at 8,56 in the window, 639 pixels wide, so four columns.
COLUMNS_SEEN=4
cell_x() { echo $(((($1 - 1) % COLUMNS_SEEN) * 140 + 9 + 70)); }
cell_y() { echo $(((($1 - 1) / COLUMNS_SEEN) * 158 + 57 + 70)); }
# A corner of the cell, inside its selection highlight and outside the thumbnail.
corner() { pixel "$WORK/sheet.png" $((($(cell_x "$1") - 66))) $((($(cell_y "$1") - 66))); }
shoot_sheet() { import -window "$win" "$WORK/sheet.png" 2>/dev/null || fail "no picture of the sheet"; }
# wait_cell N COLOUR [DY]: waits until cell N shows COLOUR at its middle (DY pixels below it).
wait_cell() {
    local n=$1 expected=$2 dy=${3:-0}
    cell_colour() { pixel "$WORK/sheet.png" "$(cell_x "$n")" "$(($(cell_y "$n") + dy))"; }
    cell_is() { shoot_sheet && cells_match "$(cell_colour)" "$expected"; }
    until_true "$TIMEOUT" cell_is || fail "cell $n shows $(cell_colour), not $expected"
}

start_blobview --no-settings --sheet "$db"
win=$(wait_window Form1)
for n in 1 2 3 4 5; do
    wait_cell "$n" "$(colour "$n")"
done
# The broken picture: the marked placeholder's pink beside its cross, and no box came up for it,
# nor any window but the main one.
wait_cell 6 "250,228,228" 30
mapped=$(awk '$1 == "map" && $3 != "-"' "$WORK/windows.log" | grep -v -e ' Form1$' || true)
[[ -z $mapped ]] || fail "a window came up beside the main window: $mapped"
screenshot "$WORK/sheet-mode.png"
[[ -n ${BLOBVIEW_SHEET_SCREENSHOT:-} ]] && cp "$WORK/sheet-mode.png" "$BLOBVIEW_SHEET_SCREENSHOT"

# The selection follows the navigator, which stays: record 1, then 2 after Next.
shoot_sheet
unselected=$(corner 3)
[[ $(corner 1) != "$unselected" ]] || fail "record 1 is not selected in the sheet"
click_navigator "$win" next
selected() { shoot_sheet && [[ $(corner "$1") != "$unselected" ]]; }
only_selected() {
    local n
    shoot_sheet
    for n in 1 2 3 4 5 6; do
        if ((n == $1)); then [[ $(corner "$n") != "$unselected" ]] || return 1
        else [[ $(corner "$n") == "$unselected" ]] || return 1; fi
    done
}
until_true "$TIMEOUT" only_selected 2 || fail "the selection did not follow Next: $(corner 1) $(corner 2)"

# A click on cell 4 makes record 4 current; Right is the next cell; Return shows it in the single
# view.
click_at "$win" "$(cell_x 4)" "$(cell_y 4)"
until_true "$TIMEOUT" only_selected 4 || fail "the click on cell 4 did not select it"
press "$win" Right
until_true "$TIMEOUT" only_selected 5 || fail "Right did not select cell 5"
press "$win" Return
wait_colour "$win" "$(colour 5)"
screenshot "$WORK/single-after-sheet.png"
[[ -n ${BLOBVIEW_SINGLE_SCREENSHOT:-} ]] && cp "$WORK/single-after-sheet.png" "$BLOBVIEW_SINGLE_SCREENSHOT"

# G shows the sheet again; Up is the sheet's (a row up: record 1), where the window's keys have
# none; G again shows the single view on record 1; Escape leaves the sheet as well.
press "$win" g
until_true "$TIMEOUT" only_selected 5 || fail "G did not show the sheet on record 5"
press "$win" Up
until_true "$TIMEOUT" only_selected 1 || fail "Up did not move the sheet's selection a row up"
press "$win" g
wait_colour "$win" "$(colour 1)"
press "$win" g
until_true "$TIMEOUT" only_selected 1 || fail "G did not show the sheet on record 1"
press "$win" End
until_true "$TIMEOUT" only_selected 6 || fail "End did not select the last cell"
press "$win" Left
press "$win" Escape
wait_colour "$win" "$(colour 5)"

# An insert in memory: a new empty record before record 4, seen in the sheet at once, record 4
# now in the fifth cell.
click_navigator "$win" prior
wait_colour "$win" "$(colour 4)"
click_navigator "$win" insert
click_navigator "$win" post
press "$win" g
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
    xdotool mousemove --window "$win" "$(cell_x "$1")" "$(cell_y "$1")" click 3
    menu_up() { tail -n +"$((line + 1))" "$WORK/windows.log" | grep -q '^map '; }
    until_true "$TIMEOUT" menu_up || fail "no menu over the sheet"
}

# "Save pictures as..." for cells 1 to 3 (a click, then Shift and a click), from the sheet's
# menu, into a folder typed in the dialog: each stored file under its record number.
mkdir "$WORK/out"
focus "$win"
click_at "$win" "$(cell_x 1)" "$(cell_y 1)"
xdotool keydown shift mousemove --window "$win" "$(cell_x 3)" "$(cell_y 3)" click 1 keyup shift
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
wait_answering "$win"

# Cells 1 and 2 (a click, then Ctrl and a click) saved again with Ctrl+S, named by the label
# column in a folder of their own ("Name files by", Alt+B, in the same dialog).
mkdir "$WORK/named"
focus "$win"
click_at "$win" "$(cell_x 1)" "$(cell_y 1)"
xdotool keydown ctrl mousemove --window "$win" "$(cell_x 2)" "$(cell_y 2)" click 1 keyup ctrl
press "$win" ctrl+s
dialog=$(wait_window "Save pictures as...")
focus "$dialog"
# The naming first: typing the folder opens its completion list, which would take Alt+B.
xdotool key alt+b ctrl+a
xdotool type --delay 10 "shots/{label}.{ext}"
xdotool key alt+d ctrl+a
xdotool type --delay 10 "$WORK/named"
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

dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"

# Left and closed while decoding: forty large JPEGs, the sheet left as soon as it is shown; the
# single view shows the picture and the program ends normally, also when closed from the sheet.
convert -size 3000x2000 gradient:red-blue -quality 92 "$WORK/big.jpg" || fail "convert could not write big.jpg"
big=()
for _ in $(seq 40); do big+=("$WORK/big.jpg"); done
"$IMPORT" "$WORK/big.db" "${big[@]}" >/dev/null 2>"$WORK/import.log" || fail "import: $(cat "$WORK/import.log")"
start_blobview --no-settings --sheet "$WORK/big.db"
win=$(wait_window Form1)
press "$win" g
top_is_red() { import -window "$win" "$WORK/window.png" 2>/dev/null && [[ $(pixel "$WORK/window.png" 327 60) =~ ^2[45][0-9],[0-9],([0-9]|1[0-9])$ ]]; }
until_true "$TIMEOUT" top_is_red || fail "the single view does not show the picture: $(pixel "$WORK/window.png" 327 60)"
running || fail "blobview ended when the sheet was left"
press "$win" g
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS after closing with the sheet shown"
[[ ! -s $WORK/stderr ]] || fail "errors reported: $(cat "$WORK/stderr")"
echo "PASS"
