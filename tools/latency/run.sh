#!/usr/bin/env bash
# Press-to-screen times of the real viewer on its own Xvfb display with openbox.
# Usage: run.sh BLOBVIEW BLOBVIEW-LATENCY WORKDIR [PHOTOS [WIDTH HEIGHT [PACES...]]]
# Writes PHOTOS photos (default 50 of 6000x4000) once to WORKDIR/latency-photos-*.db, then for
# each pace in milliseconds (default 400, 0: the next press once the picture is shown, and -1:
# every press at once) starts the viewer on it and clicks Next PHOTOS-1 times, then reports the
# viewer's peak resident memory and the time from a close request to its exit. The paces
# "keys400" and "keys0" move on by clicking Next and pressing Right in turns at that pace, and
# set the two against each other.
set -euo pipefail
BLOBVIEW=$1 LATENCY=$2 WORK=$3
PHOTOS=${4:-50} WIDTH=${5:-6000} HEIGHT=${6:-4000}
PACES=("${@:7}")
((${#PACES[@]})) || PACES=(400 0 -1 keys400 keys0)
mkdir -p "$WORK"
db="$WORK/latency-photos-$PHOTOS-${WIDTH}x$HEIGHT.db"
if [[ ! -f $db ]]; then
    "$LATENCY" make "$db.part" "$PHOTOS" "$WIDTH" "$HEIGHT"
    mv -f "$db.part" "$db"
fi

run=$(mktemp -d "$WORK/run.XXXXXX")
export HOME="$run" XDG_RUNTIME_DIR="$run/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
owned() { exec setpriv --pdeathsig KILL -- "$@"; } # ends with this script, even when killed

mkfifo "$run/displayfd"
owned Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$run/displayfd" \
    >"$run/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 n <"$run/displayfd" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$n"
owned openbox --startup "touch $run/wm-ready" >"$run/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [[ -e $run/wm-ready ]] && break; sleep 0.1; done
[[ -e $run/wm-ready ]] || { echo "openbox did not start" >&2; exit 1; }

for pace in "${PACES[@]}"; do
    owned "$BLOBVIEW" "$db" >"$run/viewer.log" 2>&1 &
    viewer=$!
    pids+=("$viewer")
    win=
    for _ in $(seq 600); do
        win=$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -1 || true)
        [[ -n $win ]] && break
        kill -0 "$viewer" 2>/dev/null || { echo "the viewer ended: $(cat "$run/viewer.log")" >&2; exit 1; }
        sleep 0.1
    done
    [[ -n $win ]] || { echo "no viewer window" >&2; exit 1; }
    sleep 1 # the first picture painted and the ones around it decoded
    echo "== pace $pace ms"
    if [[ $pace == keys* ]]; then
        "$LATENCY" keys "$win" "$db" "$(((PHOTOS - 1) / 2))" "${pace#keys}"
    else
        "$LATENCY" measure "$win" "$db" "$((PHOTOS - 1))" "$pace"
    fi
    echo "peak resident memory: $(awk '/VmHWM/ {printf "%.0f MiB", $2 / 1024}' "/proc/$viewer/status")"
    # Back to the first record, whose neighbours are being decoded ahead as the close comes.
    xdotool mousemove --window "$win" 33 28 click 1
    sleep 0.05
    start=$(date +%s%N)
    "$LATENCY" close "$win"
    while kill -0 "$viewer" 2>/dev/null && [[ $(ps -o stat= -p "$viewer") != Z* ]]; do sleep 0.002; done
    echo "close request to exit: $((($(date +%s%N) - start) / 1000000)) ms"
    kill "$viewer" 2>/dev/null || true
    wait "$viewer" 2>/dev/null || true
done
rm -rf "$run"
