#!/usr/bin/env bash
# Press-to-screen times of the real viewer under Xvfb and openbox.
# Usage: run.sh BLOBVIEW BLOBVIEW-LATENCY WORKDIR [PHOTOS [WIDTH HEIGHT [PACES...]]]
# Writes PHOTOS photos (default 50 of 6000x4000) once into WORKDIR/../latency-photos-*.db and
# clicks Next PHOTOS-1 times at each pace in milliseconds (default 400 and 0: as fast as the
# picture comes).
here=$(cd "$(dirname "$0")" && pwd)
LATENCY=$2
PHOTOS=${4:-50} WIDTH=${5:-6000} HEIGHT=${6:-4000}
PACES=("${@:7}")
[[ ${#PACES[@]} -gt 0 ]] || PACES=(400 0)
db="$(dirname "$3")/latency-photos-$PHOTOS-${WIDTH}x$HEIGHT.db"
source "$here/../../tests/e2e/lib.sh" "$1" "$3"
[[ -f $db ]] || "$LATENCY" make "$db.part" "$PHOTOS" "$WIDTH" "$HEIGHT" && mv -f "$db.part" "$db" 2>/dev/null || true
[[ -f $db ]] || fail "no photo database"
start_display
for pace in "${PACES[@]}"; do
    start_blobview "$db"
    win=$(wait_window Form1 60)
    sleep 1
    echo "== pace $pace ms"
    "$LATENCY" measure "$win" "$db" "$((PHOTOS - 1))" "$pace" || fail "measuring failed"
    kill "$BV_PID"
    wait "$BV_PID" 2>/dev/null || true
    BV_PID=
done
