#!/usr/bin/env bash
# The view modes on the real window: Fit shows a portrait, a landscape and a map tile whole at
# their own aspect ratios, centred on the window's background, and the view follows the
# window's size; Actual size and the zoom keys (+, -, 0, 1, Ctrl with the wheel) scale about the
# pointer; the view's context menu chooses the mode; F11 and Escape turn full screen on and off;
# and back in Stretch the window is pixel for pixel the one it was at start-up.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
start_display

# A 480 x 640 portrait with a blue top eighth, an 800 x 400 landscape with a blue left eighth,
# and a 256 x 256 tile with a blue top left quarter.
convert -size 480x640 xc:red -fill blue -draw "rectangle 0,0 479,79" "$WORK/portrait.png"
convert -size 800x400 xc:lime -fill blue -draw "rectangle 0,0 99,399" -quality 95 "$WORK/landscape.jpg"
convert -size 256x256 xc:yellow -fill blue -draw "rectangle 0,0 127,127" "$WORK/tile.png"
db="$WORK/images.db"
"$IMPORT" "$db" "$WORK/portrait.png" "$WORK/landscape.jpg" "$WORK/tile.png" >/dev/null 2>"$WORK/import.log" ||
    fail "import: $(cat "$WORK/import.log")"
before=$(sha "$db")

red=255,0,0 lime=0,255,0 blue=0,0,255 yellow=255,255,0
region() { "$XPROBE" grid "$win" "$1" "$2" "$3" "$4" 1 1; }
# expect WHAT X Y W H COLOUR...: each rectangle of the client area shows its colour.
expect() {
    local what=$1
    shift
    all_match() {
        local args=("$@")
        while ((${#args[@]})); do
            cells_match "$(region "${args[@]:0:4}")" "${args[4]}" || return 1
            args=("${args[@]:5}")
        done
    }
    until_true "$TIMEOUT" all_match "$@" || {
        local seen=() args=("$@")
        while ((${#args[@]})); do seen+=("$(region "${args[@]:0:4}")"); args=("${args[@]:5}"); done
        fail "$what: the rectangles show ${seen[*]}, expected $(printf '%s ' "$@")"
    }
}
client_size() { xwininfo -id "$win" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}'; }
off_the_view() { xdotool mousemove --window "$win" 655 20; }

# --- the default window, to compare with later ------------------------------------------------
start_blobview "$db"
win=$(wait_window Form1)
off_the_view
bg=$("$XPROBE" grid "$win" 652 300 4 4 1 1)
expect "record 1 stretched" 8 56 639 50 "$blue" 8 120 639 400 "$red"
import -window "$win" "$WORK/default.png"

# The context menu: Fit is its second item.
open_menu "$win"
xdotool key Down Down Return
expect "the portrait in Fit" 10 100 120 400 "$bg" 153 60 350 35 "$blue" 153 150 350 380 "$red" \
    515 100 120 400 "$bg"
[[ $(client_size) == 666x552 ]] || fail "the window is $(client_size)"

# Back to Stretch from the menu: the window is the one it was at start-up.
open_menu "$win"
xdotool key Down Return
off_the_view
expect "record 1 stretched again" 8 56 639 50 "$blue" 8 120 639 400 "$red"
import -window "$win" "$WORK/restored.png"
differing=$(compare -metric AE "$WORK/default.png" "$WORK/restored.png" null: 2>&1 || true)
[[ $differing == 0 ]] || fail "back in Stretch $differing pixels differ from the window at start-up"
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"

# --- Fit from the command line: each shape, and the window resized ------------------------------
start_blobview --fit "$db"
win=$(wait_window Form1)
off_the_view
expect "the portrait" 10 100 120 400 "$bg" 153 60 350 35 "$blue" 153 150 350 380 "$red" \
    515 100 120 400 "$bg"
click_at "$win" 135 28 # Next
off_the_view
expect "the landscape" 8 60 639 70 "$bg" 10 150 70 290 "$blue" 100 150 540 290 "$lime" \
    8 462 639 70 "$bg"
click_at "$win" 135 28
off_the_view
expect "the tile" 10 60 70 470 "$bg" 95 60 230 230 "$blue" 335 300 230 230 "$yellow" \
    575 60 70 470 "$bg"
# The view keeps its distances to the window's edges: 1000 x 800 leaves a 973 x 728 view, the
# tile 728 square in its middle.
xdotool windowsize "$win" 1000 800
until_true "$TIMEOUT" eval '[[ $(client_size) == 1000x800 ]]' || fail "the window is $(client_size)"
expect "the tile in the larger window" 10 100 110 600 "$bg" 140 70 350 350 "$blue" \
    500 450 350 300 "$yellow" 870 100 110 600 "$bg"

# F11: full screen, the view following; Escape: back.
press "$win" F11
until_true "$TIMEOUT" eval '[[ $(client_size) == 1280x1024 ]]' || fail "F11: the window is $(client_size)"
expect "the tile full screen" 10 100 100 800 "$bg" 170 70 450 450 "$blue" 660 540 450 450 "$yellow"
press "$win" Escape
until_true "$TIMEOUT" eval '[[ $(client_size) == 1000x800 ]]' || fail "Escape: the window is $(client_size)"
xdotool windowsize "$win" 666 552
until_true "$TIMEOUT" eval '[[ $(client_size) == 666x552 ]]' || fail "the window is $(client_size)"

# --- zoom: 1 is actual size, + and - step by a quarter, 0 fits again ---------------------------
# The tile at 1:1 in the 639 x 480 view: x 199.5 to 455.5, y 168 to 424.
press "$win" 1
expect "the tile at actual size" 150 200 40 200 "$bg" 205 175 115 110 "$blue" \
    335 305 115 110 "$yellow" 465 200 40 200 "$bg"
press "$win" plus # 320 x 320 about the view's centre: x 167.5 to 487.5
expect "the tile zoomed in" 140 200 20 200 "$bg" 175 140 140 130 "$blue" 340 305 140 140 "$yellow" \
    495 200 20 200 "$bg"
press "$win" minus
press "$win" minus # 204.8 square: x 225 to 430
expect "the tile zoomed out" 190 200 30 200 "$bg" 232 200 90 90 "$blue" 435 200 30 200 "$bg"
press "$win" 0
expect "the tile fitted again" 10 60 70 470 "$bg" 95 60 230 230 "$blue" 575 60 70 470 "$bg"

# Ctrl with the wheel over the tile's blue quarter zooms about the pointer: the pixel under it
# stays blue, and the yellow quarter leaves the view's right part.
xdotool mousemove --window "$win" 200 150 keydown ctrl click --repeat 4 --delay 60 4 keyup ctrl
expect "zoomed in about the pointer" 190 140 20 20 "$blue" 500 300 140 200 "$yellow"
off_the_view
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"
[[ ! -s $WORK/stderr ]] || fail "errors were reported: $(cat "$WORK/stderr")"
[[ $(sha "$db") == "$before" ]] || fail "the database file changed"
echo "PASS"
