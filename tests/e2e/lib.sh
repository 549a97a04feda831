# Shared steps of the end-to-end tests: a virtual display with a window manager, the real
# blobview executable started on it, and waiting for windows as a person would.
# Usage: source lib.sh BLOBVIEW WORKDIR
set -euo pipefail

BLOBVIEW=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK"
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

fail() {
    echo "FAIL: $*" >&2
    if [[ -n ${BV_PID:-} ]]; then
        echo "--- blobview stderr ---" >&2
        cat "$WORK/stderr" >&2 || true
    fi
    exit 1
}

start_display() {
    # The server picks a free display itself and writes its number to fd 3 once it listens, so
    # two tests started at once can never take the same one.
    local fifo="$WORK/displayfd" n
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    trap stop_display EXIT
    read -r -t 60 n <"$fifo" || fail "Xvfb did not start: $(tail -3 "$WORK/xvfb.log")"
    rm -f "$fifo"
    [[ $n =~ ^[0-9]+$ ]] || fail "Xvfb reported no display: $(tail -3 "$WORK/xvfb.log")"
    export DISPLAY=":$n"
    xdpyinfo >/dev/null 2>&1 || fail "Xvfb on $DISPLAY does not answer"
    openbox >"$WORK/openbox.log" 2>&1 &
    WM_PID=$!
    # Keys such as Alt+F4 and the focus are the window manager's: wait until it runs.
    for _ in $(seq 200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
        fail "openbox did not start: $(tail -3 "$WORK/openbox.log")"
    sleep 0.3 # its key bindings follow right after
}

stop_display() {
    [[ -n ${BV_PID:-} ]] && kill "$BV_PID" 2>/dev/null || true
    [[ -n ${WM_PID:-} ]] && kill "$WM_PID" 2>/dev/null || true
    [[ -n ${XVFB_PID:-} ]] && kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
}

# start_blobview [ARGS...]: starts the viewer in $WORK/cwd (where exports land).
start_blobview() {
    mkdir -p "$WORK/cwd"
    (cd "$WORK/cwd" && exec "$BLOBVIEW" "$@" >"$WORK/stdout" 2>"$WORK/stderr") &
    BV_PID=$!
}

# wait_window NAME [SECONDS]: prints the id of a visible window whose name is NAME.
wait_window() {
    local name=$1 seconds=${2:-20} id
    for _ in $(seq $((seconds * 10))); do
        id=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -1 || true)
        if [[ -n $id ]]; then
            echo "$id"
            return
        fi
        kill -0 "$BV_PID" 2>/dev/null || fail "blobview ended while waiting for window $name"
        sleep 0.1
    done
    fail "no window named $name"
}

# wait_exit: waits for blobview to end and sets EXIT_STATUS (not in a subshell: only this
# shell can wait for its child).
wait_exit() {
    local seconds=${1:-20}
    for _ in $(seq $((seconds * 10))); do
        if ! kill -0 "$BV_PID" 2>/dev/null; then
            EXIT_STATUS=0
            wait "$BV_PID" || EXIT_STATUS=$?
            BV_PID=
            return
        fi
        sleep 0.1
    done
    report_hang
    fail "blobview did not end"
}

# report_hang: what a person would look at when the program does not end: its windows, the
# focus, and where its main thread waits.
report_hang() {
    {
        echo "--- visible windows:"
        for id in $(xdotool search --onlyvisible --name . 2>/dev/null || true); do
            echo "$id $(xdotool getwindowname "$id" 2>/dev/null || true)"
        done
        echo "--- active window: $(xdotool getactivewindow getwindowname 2>/dev/null || echo none)"
        echo "--- window manager: $(kill -0 "$WM_PID" 2>/dev/null && echo running || echo gone)"
        echo "--- process state: $(cut -d' ' -f3 "/proc/$BV_PID/stat" 2>/dev/null || echo gone)"
        if command -v gdb >/dev/null; then
            echo "--- main thread:"
            timeout 30 gdb -p "$BV_PID" -batch -ex "thread 1" -ex "bt 16" 2>&1 |
                sed -nE 's/^(#[0-9]+) +(0x[0-9a-f]+ in )?([^ ]+).*/\1 \3/p' || true
        fi
    } >&2
    screenshot "$WORK/hang.png"
}

# dismiss ID KEYS: presses KEYS on window ID (Alt+F4, or a dialog's Return or Escape) until
# the window goes, as a person would. A key press can be lost while the window manager is
# still settling the focus, so a window still shown after a while gets the keys again; that
# it stays shown after that is the program's fault, which the caller's next check reports.
dismiss() {
    local id=$1 attempt
    shift
    for attempt in 1 2 3; do
        press "$id" "$@" || true # the window may go between the check and the keys
        for _ in $(seq 50); do
            xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$id" || return 0
            kill -0 "$BV_PID" 2>/dev/null || return 0
            sleep 0.1
        done
        echo "note: window $id still shown after $* number $attempt" >&2
    done
}

# press KEYS on window ID (focus it first, as a person clicking into it would).
press() {
    local id=$1
    shift
    timeout 10 xdotool windowactivate --sync "$id" >/dev/null 2>&1 ||
        timeout 10 xdotool windowfocus --sync "$id"
    xdotool key --clearmodifiers "$@"
}

# click_at ID X Y [REPEAT]: left click at client coordinates of window ID.
click_at() {
    local id=$1 x=$2 y=$3 repeat=${4:-1}
    xdotool mousemove --window "$id" "$x" "$y"
    sleep 0.1
    xdotool click --repeat "$repeat" --delay 80 1
}

# wait_file PATH [SECONDS]: waits until PATH exists (the program handles clicks in its own time).
wait_file() {
    local path=$1 seconds=${2:-15}
    for _ in $(seq $((seconds * 10))); do
        [[ -e $path ]] && sleep 0.2 && return 0
        sleep 0.1
    done
    return 1
}

screenshot() {
    import -window root "$1" 2>/dev/null || true
}

sha() { sha256sum "$1" | cut -d' ' -f1; }
