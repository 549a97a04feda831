#!/usr/bin/env bash
# Opening another database from the window: Ctrl+O through the file dialog, a file dropped on
# the window by a real drag source, the "Recent databases" of the view's menu across runs and
# from a damaged settings file. The open database closes unwritten first; a file that fails to
# open leaves the window empty behind the error dialog, and the next one opens again.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/pixels.sh"
: "${DRAG_SOURCE:?DRAG_SOURCE names the drag-source helper}"
IMPORT=$3
settings="$XDG_CONFIG_HOME/blobview/blobview.conf"

five_colours_database "$IMPORT" "$WORK/first.db" # the first record: 50,215,20
first_colour=50,215,20
convert -size 40x30 xc:blue "$WORK/blue.png"
"$IMPORT" "$WORK/blue & co.db" "$WORK/blue.png" >/dev/null || fail "import of the blue picture"
blue="$WORK/blue & co.db"
head -c 4096 /dev/urandom >"$WORK/noise.db"
first_sha=$(sha "$WORK/first.db") blue_sha=$(sha "$blue")

# open_with_dialog WINDOW PATH: Ctrl+O, the path typed into the file dialog, Return.
open_with_dialog() {
    press "$1" ctrl+o
    local dialog
    dialog=$(wait_window "Open database")
    focus "$dialog"
    xdotool type --delay 5 "$2"
    dismiss "$dialog" Return
}

# recent WINDOW N: the view's menu, its "Recent databases" (key R), its entry N (key N). Each
# key is sent once the menu it is for is up.
recent() {
    local win=$1 line
    focus "$win"
    open_menu "$win"
    menu_up() { tail -n +"$((line + 1))" "$WORK/windows.log" | grep -q '^map '; }
    line=$(log_lines)
    xdotool key r
    until_true "$TIMEOUT" menu_up || fail "no recent databases came up"
    xdotool key "$2"
}

start_display

# --- Ctrl+O, an error on opening, Ctrl+O again --------------------------------------------------
start_blobview "$WORK/first.db"
win=$(wait_window Form1)
wait_colour "$win" "$first_colour"
click_navigator "$win" next # the second record, and an edit held in memory
click_navigator "$win" edit
open_with_dialog "$win" "$blue"
wait_colour "$win" 0,0,255
[[ -n $(window_id Form1) ]] || fail "the title changed"

open_with_dialog "$win" "$WORK/noise.db"
dialog=$(wait_window blobview)
dismiss "$dialog" Return
[[ $(view_cells "$win") == "$(background_cells "$win")" ]] || fail "the window is not empty after the error"
running || fail "blobview ended after OK in the error dialog"
open_with_dialog "$win" "$WORK/first.db"
wait_colour "$win" "$first_colour"
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"
[[ $(cat "$WORK/stderr") == "EDatabaseError: file is not a database" ]] ||
    fail "standard error: $(cat "$WORK/stderr")"
grep -q "blue & co.db" "$settings" || fail "the settings file keeps no recent database: $(cat "$settings")"

# --- the recent databases in the next run: the newest first --------------------------------------
start_blobview "$blue"
win=$(wait_window Form1)
wait_colour "$win" 0,0,255
recent "$win" 1 # first.db, opened last; then blue & co.db, and noise.db never opened
wait_colour "$win" "$first_colour"
recent "$win" 2
wait_colour "$win" 0,0,255
close_cleanly "$win" "recent"

# --- a damaged recent list: what is no absolute path, twice or a control character is left out --
printf '[window]\nrecentDatabases=relative.db, , "/a\\x1b\\x5b31m", %s, %s\n' "$WORK/first.db" "$WORK/first.db" >"$settings"
start_blobview "$blue"
win=$(wait_window Form1)
wait_colour "$win" 0,0,255
recent "$win" 1
wait_colour "$win" "$first_colour"
close_cleanly "$win" "damaged list"
# Not settings at all: the viewer starts as ever, and the list starts again.
head -c 3000 /dev/urandom >"$settings"
start_blobview "$WORK/first.db"
win=$(wait_window Form1)
wait_colour "$win" "$first_colour"

# --- a file dropped on the window --------------------------------------------------------------
drag "$win" "$WORK/first.db" "$blue" # two files: no drop
[[ $DROP_RESULT == ignore ]] || fail "two files were taken: $DROP_RESULT"
drag "$win" "$blue"
[[ $DROP_RESULT == copy ]] || fail "the drop was not taken: $(cat "$WORK/drag.log")"
wait_colour "$win" 0,0,255
screenshot "$WORK/dropped.png"
close_cleanly "$win" "drop"
grep -q "blue & co.db" "$settings" || fail "the dropped database is not kept: $(cat "$settings")"

# --- --no-settings: the file is neither read nor written ---------------------------------------
before=$(sha "$settings")
start_blobview --no-settings "$WORK/first.db"
win=$(wait_window Form1)
open_with_dialog "$win" "$blue"
wait_colour "$win" 0,0,255
dismiss "$win" alt+F4
wait_exit
[[ $(sha "$settings") == "$before" ]] || fail "--no-settings wrote the settings file"

[[ $(sha "$WORK/first.db") == "$first_sha" && $(sha "$blue") == "$blue_sha" ]] || fail "a database was written"
[[ ! -e $WORK/first.db-journal && ! -e "$blue-journal" ]] || fail "a journal was left"
echo ok
