#!/usr/bin/env bash
# The command line is blobview's alone: --help, --version and usage errors answer without a
# display and start no toolkit; the viewer without a display says so in one line and exits 217;
# the toolkit's own options are usage errors; a name is used as written ("--" before one that
# starts with "-", a "q:" that is no drive). The window keeps its pixel geometry at any desktop
# DPI, and the navigator's hints show on an inactive window.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/pixels.sh"
IMPORT=$3
export TMPDIR="$WORK/tmp" # where the default database would be made
mkdir -p "$TMPDIR" "$WORK/cwd"

# --- without a display ----------------------------------------------------------------------
# args | status | stream | text it holds
no_display_cases=(
    "--help|0|stdout|Usage: blobview"
    "-h|0|stdout|Usage: blobview"
    "--version|0|stdout|blobview "
    "--bogus|2|stderr|blobview: unknown option --bogus"
    "-reverse|2|stderr|unknown option -reverse"
    "-qwindowtitle Hacked|2|stderr|unknown option -qwindowtitle"
    "-qwindowgeometry 200x150+5+5|2|stderr|unknown option -qwindowgeometry"
    "-platform offscreen|2|stderr|unknown option -platform"
    "x.db -style fusion|2|stderr|unknown option -style"
    "-|2|stderr|unknown option -"
    "a.db b.db|2|stderr|only one database file can be given"
)
for entry in "${no_display_cases[@]}"; do
    IFS='|' read -r args status stream text <<<"$entry"
    read -ra argv <<<"$args"
    got=0
    (cd "$WORK/cwd" && exec env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
        "$BLOBVIEW" "${argv[@]}" >"$WORK/stdout" 2>"$WORK/stderr") || got=$?
    [[ $got == "$status" ]] || fail "blobview $args: status $got, expected $status: $(cat "$WORK/stderr")"
    grep -qF -- "$text" "$WORK/$stream" || fail "blobview $args: $stream lacks '$text'"
    ! grep -q "qt\.\|platform plugin" "$WORK/stderr" || fail "blobview $args started the toolkit"
    [[ $status == 2 ]] && ! grep -q "^Usage: blobview" "$WORK/stderr" &&
        fail "blobview $args: no usage text on standard error"
    made=$(find "$WORK/cwd" "$TMPDIR" -mindepth 1)
    [[ -z $made ]] || fail "blobview $args made files: $made"
done

# The viewer itself without a display: one line and the start-up error status, no abort, no
# file made. Nothing listens on display 9999 (checked), and "nonsense" names no display.
[[ ! -e /tmp/.X11-unix/X9999 ]] || fail "a server is listening on display :9999"
# DISPLAY (unset: -) | the line on standard error
viewer_cases=(
    "-|blobview: cannot open the display (DISPLAY is not set)"
    "|blobview: cannot open the display (DISPLAY is not set)"
    ":9999|blobview: cannot open the display :9999"
    "nonsense|blobview: cannot open the display nonsense"
)
for entry in "${viewer_cases[@]}"; do
    IFS='|' read -r display line <<<"$entry"
    if [[ $display == - ]]; then display_env=(-u DISPLAY); else display_env=("DISPLAY=$display"); fi
    got=0
    (cd "$WORK/cwd" && exec env -u WAYLAND_DISPLAY "${display_env[@]}" "$BLOBVIEW" new.db \
        >"$WORK/stdout" 2>"$WORK/stderr") || got=$?
    [[ $got == 217 ]] || fail "DISPLAY=$display: status $got: $(cat "$WORK/stderr")"
    [[ $(cat "$WORK/stderr") == "$line" && ! -s $WORK/stdout ]] ||
        fail "DISPLAY=$display: standard error: $(cat "$WORK/stderr")"
    made=$(find "$WORK/cwd" "$TMPDIR" -mindepth 1)
    [[ -z $made ]] || fail "DISPLAY=$display: blobview made files: $made"
done

# --- on a display ---------------------------------------------------------------------------
start_display

# One solid red picture, so the view's extent can be read off the screen.
convert -size 64x48 xc:red "$WORK/red.png"
db="$WORK/red.db"
"$IMPORT" "$db" "$WORK/red.png" >/dev/null 2>"$WORK/import.log" ||
    fail "import failed: $(cat "$WORK/import.log")"

stop_blobview() {
    kill "$BV_PID" 2>/dev/null || true
    wait "$BV_PID" 2>/dev/null || true
    BV_PID=
}

# A file named like an option opens after "--"; the default database is not made.
cp "$db" "$WORK/cwd/-reverse"
start_blobview -- -reverse
win=$(wait_window Form1)
wait_colour "$win" 255,0,0
[[ ! -e $TMPDIR/16059.mjf ]] || fail "blobview -- -reverse made the default database"
stop_blobview

# "q:" is no drive letter on the command line: the file is q:pics.mjf, not pics.mjf.
cp "$db" "$WORK/cwd/q:pics.mjf"
start_blobview q:pics.mjf
win=$(wait_window Form1)
wait_colour "$win" 255,0,0
[[ ! -e $WORK/cwd/pics.mjf ]] || fail "blobview q:pics.mjf made pics.mjf"
stop_blobview

# The window is 666x552 with its frame at 437,183 and the view 639x480 at 8,56, whatever the
# desktop's DPI; a scale factor the user sets himself still applies.
# dpi | QT_SCALE_FACTOR | client size
geometry_cases=(
    "96||666x552"
    "144||666x552"
    "192||666x552"
    "144|2|1332x1104"
)
for entry in "${geometry_cases[@]}"; do
    IFS='|' read -r dpi factor size <<<"$entry"
    echo "Xft.dpi: $dpi" | xrdb -merge
    [[ $(xrdb -query) == *"Xft.dpi:"*"$dpi"* ]] || fail "xrdb did not take Xft.dpi $dpi"
    if [[ -n $factor ]]; then export QT_SCALE_FACTOR=$factor; else unset QT_SCALE_FACTOR; fi
    start_blobview "$db"
    unset QT_SCALE_FACTOR
    win=$(wait_window Form1)
    wait_colour "$win" 255,0,0
    read -r x y w h < <(xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$4}
        /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
    [[ "${w}x$h" == "$size" ]] || fail "at $dpi dpi (factor '$factor') the window is ${w}x$h, not $size"
    if [[ -z $factor ]]; then # the scaled window does not fit on the screen
        # _NET_FRAME_EXTENTS: left, right, top, bottom of the window manager's frame.
        read -r left _ top _ < <(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
        [[ "$((x - left)),$((y - top))" == "437,183" ]] ||
            fail "at $dpi dpi the window stands at $((x - left)),$((y - top)), not 437,183"
        # The view's corners are red, the pixels just outside them are not.
        for point in "8 56" "646 56" "8 535" "646 535"; do
            read -r px py <<<"$point"
            [[ $(pixel "$WORK/window.png" "$px" "$py") == "255,0,0" ]] ||
                fail "at $dpi dpi the view does not reach $px,$py"
        done
        for point in "7 300" "647 300" "300 55" "300 536"; do
            read -r px py <<<"$point"
            [[ $(pixel "$WORK/window.png" "$px" "$py") != "255,0,0" ]] ||
                fail "at $dpi dpi the view reaches beyond $px,$py"
        done
    fi
    stop_blobview
done
echo "Xft.dpi: 96" | xrdb -merge

# The hint of a button shows while another program's window is the active one.
start_blobview "$db"
win=$(wait_window Form1)
wait_colour "$win" 255,0,0
xmessage -geometry +0+0 -name other "another program" 2>/dev/null &
OTHER_PID=$!
other=$(wait_window other)
xdotool windowactivate --sync "$other"
[[ $(xdotool getactivewindow) == "$other" ]] || fail "the other window did not become active"
# The pointer comes to rest on the Next button. The toolkit starts its hint timer on a motion
# over the button, so the pointer moves onto it and then by one pixel, as a hand does.
tooltip=
for attempt in $(seq 100); do
    if ((attempt % 20 == 1)); then
        xdotool mousemove --window "$win" 134 27
        sleep 0.1
        xdotool mousemove --window "$win" 135 28
    fi
    for id in $(xdotool search --onlyvisible --pid "$BV_PID" 2>/dev/null || true); do
        xprop -id "$id" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && tooltip=$id
    done
    [[ -n $tooltip ]] && break
    sleep 0.1
done
screenshot "$WORK/hint.png"
[[ -n $tooltip ]] || fail "no hint shows on the inactive window's Next button"
[[ $(xdotool getactivewindow) == "$other" ]] || fail "resting on the button activated blobview"
kill "$OTHER_PID"
stop_blobview
[[ ! -s $WORK/stderr ]] || fail "errors were reported: $(cat "$WORK/stderr")"
echo "ok"
