#!/usr/bin/env bash
# Animated pictures on the real window: without --animate an animated GIF shows its first frame
# and stays on it; "Play animation" in the view's menu plays it through its frames' colours,
# and moving to another record stops it (coming back shows the first frame again, still). With
# --animate every animated record plays as it is shown: a GIF from ImageMagick, an APNG from
# apngasm and a WebP from img2webp; closing the window while one plays ends the program.
# The checks wait for each colour to appear; none depends on how fast the machine is.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/pixels.sh"
IMPORT=$3
for tool in apngasm img2webp; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done
start_display

red=255,0,0 lime=0,255,0 blue=0,0,255 grey=128,128,128
yellow=255,255,0 magenta=255,0,255 cyan=0,255,255 white=255,255,255 black=0,0,0
frames() { # frames PREFIX COLOUR...: one 64 x 48 PNG of each colour
    local prefix=$1 i=0 colour
    shift
    for colour in "$@"; do
        convert -size 64x48 "xc:rgb($colour)" "PNG24:$WORK/$prefix$i.png"
        i=$((i + 1))
    done
}
frames g "$red" "$lime" "$blue"
convert -delay 50 "$WORK/g0.png" "$WORK/g1.png" "$WORK/g2.png" -loop 0 "$WORK/1.gif"
convert -size 64x48 "xc:rgb($grey)" "$WORK/2.png"
frames a "$yellow" "$magenta" "$cyan"
(cd "$WORK" && apngasm 3.png a0.png a1.png a2.png 1 2 >/dev/null) || fail "apngasm failed"
frames w "$white" "$black" "$blue"
img2webp -loop 0 -lossless -d 500 "$WORK/w0.png" "$WORK/w1.png" "$WORK/w2.png" -o "$WORK/4.webp" \
    >/dev/null 2>&1 || fail "img2webp failed"
db="$WORK/animations.db"
"$IMPORT" "$db" "$WORK/1.gif" "$WORK/2.png" "$WORK/3.png" "$WORK/4.webp" >/dev/null \
    2>"$WORK/import.log" || fail "import: $(cat "$WORK/import.log")"

# stays WINDOW COLOUR WHAT: the view shows COLOUR in 40 looks at it, each a screenshot apart
# (longer together than several plays of the animation).
stays() {
    local i seen
    for i in $(seq 40); do
        import -window "$1" "$WORK/window.png" 2>/dev/null || continue
        seen=$(pixel "$WORK/window.png" 327 296)
        [[ $seen == "$2" ]] || fail "$3: the view shows $seen after $i looks, not $2"
    done
}
# cycles WINDOW COLOUR...: each colour appears in turn, then the first again.
cycles() {
    local win=$1 colour
    shift
    for colour in "$@" "$1"; do
        wait_colour "$win" "$colour"
    done
}
# "Play animation" is the 8th item: Stretch, Fit, Actual size, Zoom in, Zoom out, Copy picture,
# Picture information..., Play animation.
play_from_menu() {
    open_menu "$win"
    xdotool key Down Down Down Down Down Down Down Down Return
}

# --- without --animate: the first frame, until the menu plays it -------------------------------
start_blobview "$db"
win=$(wait_window Form1)
xdotool mousemove --window "$win" 655 20
wait_colour "$win" "$red"
stays "$win" "$red" "the GIF without --animate"
import -window "$win" "$WORK/still.png"
play_from_menu
cycles "$win" "$lime" "$blue" "$red"
import -window "$win" "$WORK/playing.png"
click_navigator "$win" next
wait_colour "$win" "$grey"
click_navigator "$win" prior
wait_colour "$win" "$red"
stays "$win" "$red" "the GIF after Next stopped it"
# The menu stops what it started: the first frame again, and there it stays.
play_from_menu
wait_colour "$win" "$lime"
play_from_menu
wait_colour "$win" "$red"
stays "$win" "$red" "the GIF stopped from the menu"
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"

# --- with --animate: every animation plays as shown ---------------------------------------------
start_blobview --animate "$db"
win=$(wait_window Form1)
xdotool mousemove --window "$win" 655 20
cycles "$win" "$red" "$lime" "$blue"
click_navigator "$win" next
wait_colour "$win" "$grey"
stays "$win" "$grey" "the still PNG with --animate"
click_navigator "$win" next
cycles "$win" "$yellow" "$magenta" "$cyan"
click_navigator "$win" next
cycles "$win" "$white" "$black" "$blue"
# Closed while it plays.
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS with --animate"
[[ ! -s $WORK/stderr ]] || fail "errors were reported: $(cat "$WORK/stderr")"
echo "PASS"
