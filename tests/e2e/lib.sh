# Shared steps of the end-to-end tests: a virtual display with a window manager, the real
# blobview executable started on it, and a person's view of it: windows that appear and go,
# where the keyboard focus is, what the picture view shows.
#
# Every wait is for the event that matters (a window mapped and viewable, the focus on it, the
# view's pixels, the process ended), polled until a generous deadline that only a failure
# reaches. A key or click is sent once; when it is lost the test fails with what it saw.
#
# Usage: source lib.sh BLOBVIEW WORKDIR. Each run works in a fresh folder under WORKDIR (kept
# when the test fails or BLOBVIEW_E2E_KEEP is set), with its own X server, window manager,
# home, temporary and runtime folders, so copies of a test started at once share nothing.
# XPROBE and VIEW_REFERENCE name the helper programs (set by CTest).
set -euo pipefail

BLOBVIEW=$1
mkdir -p "$2"
WORK=$(mktemp -d "$2/run.XXXXXX")
: "${XPROBE:?XPROBE names the xprobe helper}" "${VIEW_REFERENCE:?VIEW_REFERENCE names the view-reference helper}"
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" TMPDIR="$WORK/tmp"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$TMPDIR"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER XAUTHORITY DISPLAY
TIMEOUT=${BLOBVIEW_E2E_TIMEOUT:-30} # seconds any one awaited event may take on a loaded machine
BV_PID= XVFB_PID= WM_PID= WATCH_PID=

# owned CMD... &: runs CMD in the background so that it ends with the test, even when the test
# is killed part way (the kernel kills it when this shell goes). Background use only: it
# replaces the shell it runs in.
owned() { exec setpriv --pdeathsig KILL -- "$@"; }

# The picture view's place in the main window's client area.
VIEW_X=8 VIEW_Y=56 VIEW_W=639 VIEW_H=480

fail() {
    {
        echo "FAIL: $*"
        describe_screen
        echo "--- blobview stderr:"
        cat "$WORK/stderr" 2>/dev/null || true
        echo "--- kept in $WORK"
    } >&2
    exit 1
}

# What a person would look at: the windows shown, where the focus is, the program's state.
describe_screen() {
    [[ -n ${DISPLAY:-} ]] || return 0
    echo "--- visible windows:"
    local id
    for id in $(xdotool search --onlyvisible --name . 2>/dev/null || true); do
        echo "$id $(xdotool getwindowname "$id" 2>/dev/null || true)"
    done
    echo "--- active window: $(active_window) $(xdotool getactivewindow getwindowname 2>/dev/null || echo)"
    echo "--- window log (last lines):"
    tail -8 "$WORK/windows.log" 2>/dev/null || true
    if [[ -n $BV_PID ]]; then
        echo "--- blobview: $(cut -d' ' -f3 "/proc/$BV_PID/stat" 2>/dev/null || echo ended)"
    fi
    import -window root "$WORK/failure.png" 2>/dev/null || true
}

cleanup() {
    local status=$? pid
    for pid in "$BV_PID" "$WATCH_PID" "$WM_PID" "$XVFB_PID"; do
        [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    if ((status == 0)) && [[ -z ${BLOBVIEW_E2E_KEEP:-} ]]; then
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT

# until_true SECONDS CMD...: runs CMD until it succeeds; fails (status 1) after SECONDS.
until_true() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS <= deadline)) || return 1
        sleep 0.02
    done
}

start_display() {
    # The server picks a free display itself and writes its number to fd 3 once it listens.
    local fifo="$WORK/displayfd" n
    mkfifo "$fifo"
    # -noreset: the server keeps its state between clients (the keyboard settled below).
    owned Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    read -r -t "$TIMEOUT" n <"$fifo" || fail "Xvfb did not start: $(tail -3 "$WORK/xvfb.log")"
    rm -f "$fifo"
    [[ $n =~ ^[0-9]+$ ]] || fail "Xvfb reported no display: $(tail -3 "$WORK/xvfb.log")"
    export DISPLAY=":$n"
    # The first key xdotool sends would change the keyboard map, and the window manager takes
    # its key bindings again after such a change: a key in between (the F4 of Alt+F4) would
    # reach the window as a plain key. The change happens here, before the window manager.
    "$XPROBE" keyboard || fail "the keyboard could not be set up"
    # The window manager runs its start-up command once its key bindings and focus handling
    # are in place.
    owned openbox --startup "touch $WORK/wm-ready" >"$WORK/openbox.log" 2>&1 &
    WM_PID=$!
    until_true "$TIMEOUT" test -e "$WORK/wm-ready" ||
        fail "openbox did not start: $(tail -3 "$WORK/openbox.log")"
    # Every window mapped from here on is logged, so a window that flashes up is seen too.
    owned "$XPROBE" watch >"$WORK/windows.log" 2>&1 &
    WATCH_PID=$!
    watch_ready() { grep -qx ready "$WORK/windows.log" 2>/dev/null; }
    until_true "$TIMEOUT" watch_ready || fail "the window watch did not start"
}

# start_blobview [ARGS...]: starts the viewer in $WORK/cwd (where exports land).
start_blobview() {
    mkdir -p "$WORK/cwd"
    (cd "$WORK/cwd" && owned "$BLOBVIEW" "$@" >"$WORK/stdout" 2>"$WORK/stderr") &
    BV_PID=$!
}

running() { [[ -n $BV_PID ]] && kill -0 "$BV_PID" 2>/dev/null; }

# window_id NAME: the id of a viewable window whose name is NAME, or nothing.
window_id() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true; }

# wait_window NAME: prints the id of a viewable window whose name is NAME.
wait_window() {
    local name=$1 id=
    found_window() {
        id=$(window_id "$name")
        [[ -n $id ]] || { running || fail "blobview ended while waiting for window $name"; false; }
    }
    until_true "$TIMEOUT" found_window || fail "no window named $name"
    echo "$id"
}

shown() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# wait_gone ID WHAT: waits until window ID is no longer shown (or the program ended).
wait_gone() {
    gone() { ! running || ! shown "$1"; }
    until_true "$TIMEOUT" gone "$1" || fail "window $1 is still shown after $2"
}

active_window() { xdotool getactivewindow 2>/dev/null || echo none; }

# wait_answering ID: waits until the program of window ID answers on its window thread again
# (what it was doing meanwhile, a save that waits for the disk, say, is over), so that input
# sent next is taken as a person would give it to a program that has come back.
wait_answering() {
    timeout "$TIMEOUT" "$XPROBE" ping "$1" || fail "window $1 did not answer within $TIMEOUT s"
}

# focus ID: makes window ID the active window holding the keyboard focus, as a click on its
# title would, and waits until it is.
focus() {
    local id=$1
    has_focus() { [[ $(active_window) == "$id" && $(xdotool getwindowfocus 2>/dev/null) == "$id" ]]; }
    has_focus && return 0
    xdotool windowactivate "$id" 2>/dev/null || true
    until_true "$TIMEOUT" has_focus || fail "window $id did not get the focus"
}

# press ID KEYS: sends KEYS once to window ID once it has the focus.
press() {
    local id=$1
    shift
    focus "$id"
    xdotool key --clearmodifiers "$@"
}

# dismiss ID KEY: presses KEY once on window ID (Alt+F4, a dialog's Return or Escape) and waits
# until the window goes.
dismiss() {
    press "$1" "$2"
    wait_gone "$1" "$2"
}

# click_at ID X Y [REPEAT]: left click at client coordinates of window ID (REPEAT 2: a
# double-click).
click_at() {
    local id=$1 x=$2 y=$3 repeat=${4:-1}
    # One connection: the server takes the move before the button, in order.
    xdotool mousemove --window "$id" "$x" "$y" click --repeat "$repeat" --delay 40 1
}

# close_box ID: clicks the close box of window ID's frame (top right corner of the title bar).
close_box() {
    local id=$1 left top right
    read -r left top < <("$XPROBE" frame "$id")
    read -r right < <(xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$4} /Width:/{w=$2} END{print x + w}')
    # openbox's default theme puts the close button at the right end of the title bar.
    xdotool mousemove "$((right - 8))" "$((top + 10))" click 1
}

# wait_exit: waits for blobview to end and sets EXIT_STATUS (not in a subshell: only this
# shell can wait for its child).
wait_exit() {
    until_true "$TIMEOUT" eval '! running' || fail "blobview did not end"
    EXIT_STATUS=0
    wait "$BV_PID" || EXIT_STATUS=$?
    BV_PID=
}

# close_cleanly ID WHAT: closes main window ID with Alt+F4 and checks that blobview ended with
# status 0 and wrote nothing to stderr (WHAT names the run in the failure).
close_cleanly() {
    dismiss "$1" alt+F4
    wait_exit
    [[ $EXIT_STATUS == 0 && ! -s $WORK/stderr ]] ||
        fail "$2: status $EXIT_STATUS: $(cat "$WORK/stderr")"
}

# view_cells ID: mean colours of 8 x 6 cells of the picture view of main window ID.
view_cells() { "$XPROBE" grid "$1" "$VIEW_X" "$VIEW_Y" "$VIEW_W" "$VIEW_H" 8 6; }

# background_cells ID: the cells of an empty view: the window's background (as beside the view).
background_cells() {
    local colour i line=
    colour=$("$XPROBE" grid "$1" 652 300 4 4 1 1)
    for i in $(seq 48); do line+="${line:+ }$colour"; done
    echo "$line"
}

# reference_cells DATABASE: one line per record, in the viewer's order, with the cells the view
# shows for it (see view_cells).
reference_cells() { "$VIEW_REFERENCE" "$1" "$VIEW_W" "$VIEW_H" 8 6; }

# cells_match A B: whether two cell lists agree within a tolerance that any sound scaler keeps.
cells_match() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        n = split(a, x, "[ ,]"); if (n != split(b, y, "[ ,]") || n < 3) exit 1
        for (i = 1; i <= n; i++) { d = x[i] - y[i]; if (d > 16 || d < -16) exit 1 }
    }'
}

# wait_view ID CELLS WHAT: waits until the view of main window ID shows CELLS.
wait_view() {
    local id=$1 expected=$2 what=$3
    view_is() { cells_match "$(view_cells "$id")" "$expected"; }
    until_true "$TIMEOUT" view_is ||
        fail "the view does not show $what: it shows $(view_cells "$id"), expected $expected"
}

# quadrants ID: mean colours of the four quarters of the picture view of main window ID.
quadrants() { "$XPROBE" grid "$1" "$VIEW_X" "$VIEW_Y" "$VIEW_W" "$VIEW_H" 2 2; }

# wait_quadrants ID CELLS WHAT: waits until the view of main window ID shows CELLS in quarters.
wait_quadrants() {
    local id=$1 expected=$2 what=$3
    showing() { cells_match "$(quadrants "$id")" "$expected"; }
    until_true "$TIMEOUT" showing || fail "$what: the view shows $(quadrants "$id"), expected $expected"
}

# export_stored_then_drawn ID JPEG CELLS WHAT...: for a database whose first record is the JPEG
# file JPEG and whose second a picture of another format, both showing CELLS in quarters (WHAT
# names the first, then the second): double-clicks each in turn once it shows, checks that 1.jpg
# is JPEG as stored and waits until 2.jpg is written (encoded from what the view shows).
export_stored_then_drawn() {
    local id=$1 jpeg=$2 cells=$3
    wait_quadrants "$id" "$cells" "$4"
    click_at "$id" 327 296 2
    until_true "$TIMEOUT" cmp -s "$WORK/cwd/1.jpg" "$jpeg" || fail "1.jpg is not $4 as stored"
    click_navigator "$id" next
    wait_quadrants "$id" "$cells" "$5"
    click_at "$id" 327 296 2
    until_true "$TIMEOUT" test -s "$WORK/cwd/2.jpg" || fail "2.jpg was not written"
}

# open_menu ID: right-clicks the picture view of main window ID and waits until its menu (a
# window without a name) is up.
open_menu() {
    local line
    line=$(log_lines)
    xdotool mousemove --window "$1" 327 296 click 3
    menu_up() { tail -n +"$((line + 1))" "$WORK/windows.log" | grep -q '^map '; }
    until_true "$TIMEOUT" menu_up || fail "no menu came up"
}

# crowded_svg FILE: an SVG drawing of 40 000 dashed paths, too many to draw in bands, whose
# render takes seconds.
crowded_svg() {
    awk 'BEGIN {
        print "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3000\" height=\"2000\">"
        for (i = 0; i < 40000; i++)
            printf "<path d=\"M%d %d q 300 -200 600 0 t 600 0\" fill=\"none\" stroke=\"rgb(%d,90,170)\" " \
                "stroke-width=\"7\" stroke-dasharray=\"11 5\"/>\n", i * 37 % 3000, i * 53 % 2000, i % 256
        print "</svg>"
    }' >"$1"
}

# mapped_since LINE NAME: whether a window named NAME was mapped after line LINE of the log.
mapped_since() { tail -n +"$(($1 + 1))" "$WORK/windows.log" | grep -q "^map .* $2\$"; }
log_lines() { wc -l <"$WORK/windows.log"; }

screenshot() {
    import -window root "$1" 2>/dev/null || true
}

sha() { sha256sum "$1" | cut -d' ' -f1; }

# five_colours_database IMPORT DB: writes DB with five records, each a 32 x 24 PNG of one colour
# of its own (files in $WORK/pictures), through the import tool IMPORT.
five_colours_database() {
    local import=$1 database=$2 i files=()
    mkdir -p "$WORK/pictures"
    for i in 1 2 3 4 5; do
        files+=("$WORK/pictures/$i.png")
        convert -size 32x24 "xc:rgb($((i * 50)),$((255 - i * 40)),$((i * 20)))" "${files[i - 1]}"
    done
    "$import" "$database" "${files[@]}" >/dev/null 2>"$WORK/import.log" ||
        fail "import: $(cat "$WORK/import.log")"
}

# click_navigator WINDOW BUTTON: clicks the middle of a navigator button (first ... refresh),
# at the fixed layout of the bar.
click_navigator() {
    local x
    case $2 in
        first) x=33 ;; prior) x=84 ;; next) x=135 ;; last) x=186 ;; insert) x=237 ;;
        delete) x=288 ;; edit) x=338 ;; post) x=388 ;; cancel) x=438 ;; refresh) x=488 ;;
        *) fail "no navigator button $2" ;;
    esac
    click_at "$1" "$x" 28
}

# start_drag FILES...: starts the drag source ($DRAG_SOURCE) offering FILES, ready to be pressed.
start_drag() {
    (owned "$DRAG_SOURCE" "$@" >"$WORK/drag.log" 2>&1) &
    DRAG_PID=$!
    DRAG_WINDOW=$(wait_window drag-source)
    DRAG_FILES=$#
}

# drop_on WINDOW: presses in the started drag source, moves onto WINDOW, and releases once the
# window has answered (or at once when it is not expected to: more than one file); the drag
# source's verdict ends up in DROP_RESULT.
drop_on() {
    xdotool mousemove --window "$DRAG_WINDOW" 50 50 mousedown 1 mousemove --window "$DRAG_WINDOW" 80 80
    xdotool mousemove --window "$1" 300 300 mousemove --window "$1" 320 310
    if [[ $DRAG_FILES == 1 ]]; then
        over() { grep -q "^over copy$" "$WORK/drag.log"; }
        until_true "$TIMEOUT" over || fail "the window did not take the drag: $(cat "$WORK/drag.log")"
    fi
    xdotool mouseup 1
    ended() { ! kill -0 "$DRAG_PID" 2>/dev/null; }
    until_true "$TIMEOUT" ended || fail "the drag did not end"
    wait "$DRAG_PID" || true
    DROP_RESULT=$(tail -1 "$WORK/drag.log")
}

# drag WINDOW FILES...: drags FILES from a new drag source onto WINDOW.
drag() {
    local target=$1
    shift
    start_drag "$@"
    drop_on "$target"
}
