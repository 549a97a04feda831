#!/usr/bin/env bash
# The sample database the run command writes opens in the viewer, and Next through every record
# reports no error: the records that hold no picture show an empty view silently.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
start_display

db="$WORK/sample.mjf"
"$IMPORT" --sample "$db" >/dev/null 2>"$WORK/import.log" || fail "sample: $(cat "$WORK/import.log")"
"$IMPORT" --sample "$db" >/dev/null 2>&1 && fail "the sample was written over an existing file"
before=$(sha "$db")

start_blobview "$db"
win=$(wait_window Form1)
for i in $(seq 2 32); do # past the last of the 30 records
    click_at "$win" 135 28
    sleep 0.25
    [[ -z $(xdotool search --onlyvisible --name '^blobview$' 2>/dev/null || true) ]] ||
        fail "an error dialog appeared after Next number $((i - 1))"
done
screenshot "$WORK/last.png"
# The last record is current: exporting it gives 30.jpg.
click_at "$win" 327 296 2
sleep 0.5
wait_file "$WORK/cwd/30.jpg" && [[ -s $WORK/cwd/30.jpg ]] || fail "30.jpg was not written"
dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"
[[ ! -s $WORK/stderr ]] || fail "errors were reported: $(cat "$WORK/stderr")"
[[ $(sha "$db") == "$before" ]] || fail "the sample database changed"
echo "ok"
