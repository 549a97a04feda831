#!/usr/bin/env bash
# With no option and no key, the window is pixel for pixel the one blobview has always shown:
# the client area at start-up and after Next, read off the screen, against the checksums of its
# pixels taken from the program before view modes, orientation and keys were added.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
start_display

# A smooth gradient (any change of scaling shows) and a picture with an orientation tag of 1,
# which leaves it as stored.
convert -size 320x200 gradient:red-blue "$WORK/gradient.png"
convert -size 50x70 xc:orange -fill navy -draw "rectangle 0,0 24,34" "$WORK/upright.png"
exiftool -q -q -n -overwrite_original -Orientation=1 "$WORK/upright.png" || fail "exiftool failed"
db="$WORK/images.db"
"$IMPORT" "$db" "$WORK/gradient.png" "$WORK/upright.png" >/dev/null 2>"$WORK/import.log" ||
    fail "import: $(cat "$WORK/import.log")"

pixels() {
    import -window "$win" "$WORK/window.png" 2>/dev/null &&
        convert "$WORK/window.png" -depth 8 rgb:- | sha256sum | cut -d' ' -f1
}
off_the_window() { xdotool mousemove 1200 1000; }
start_blobview "$db"
win=$(wait_window Form1)
off_the_window
# Checksums of the raw RGB pixels on Debian 12 (Qt 6.4, its default style); on another system
# set BLOBVIEW_DEFAULT_START and BLOBVIEW_DEFAULT_NEXT from a build of the program as it was.
expected_start=${BLOBVIEW_DEFAULT_START:-9de8ee98df9cb3f4045a5697c91a9f8710bf085703eefbb57a445ff6a3f5c3a4}
expected_next=${BLOBVIEW_DEFAULT_NEXT:-6c33e5575faf49bb5ecb1e2b8afb8b228189c48231c1aa335810f145c729ad68}
is() { [[ $(pixels) == "$1" ]]; }
until_true "$TIMEOUT" is "$expected_start" || fail "the window at start-up differs: $(pixels)"
click_at "$win" 135 28
off_the_window
until_true "$TIMEOUT" is "$expected_next" || fail "the window after Next differs: $(pixels)"
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"
echo "PASS"
