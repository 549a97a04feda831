#!/usr/bin/env bash
# Start-up failures end with one error dialog and no main window: Return (OK) exits 217,
# Escape (Cancel) exits 0, and standard error carries the error's kind and message.
source "$(dirname "$0")/lib.sh"
start_display

run_case() {
    local database=$1 key=$2 expected_status=$3 expected_log=$4
    start_blobview "$database"
    local dialog
    dialog=$(wait_window blobview)
    [[ -z $(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null || true) ]] ||
        fail "the main window is visible after a start-up error"
    screenshot "$WORK/dialog.png"
    dismiss "$dialog" "$key"
    wait_exit
    [[ $EXIT_STATUS == "$expected_status" ]] ||
        fail "exit status $EXIT_STATUS after $key, expected $expected_status"
    grep -qF "$expected_log" "$WORK/stderr" || fail "standard error lacks: $expected_log"
    [[ $(grep -c . "$WORK/stderr") == 1 ]] || fail "more than one error line: $(cat "$WORK/stderr")"
}

run_case "$WORK/no/such/folder/x.db" Return 217 \
    "EDatabaseError: SQLite3Connection1 : unable to open database file"
run_case "$WORK/no/such/folder/x.db" Escape 0 \
    "EDatabaseError: SQLite3Connection1 : unable to open database file"
run_case "$WORK/missing.db" Return 217 "EDatabaseError: no such table: tblImageData"
[[ -f $WORK/missing.db ]] || fail "SQLite did not create the missing file"
echo "ok"
