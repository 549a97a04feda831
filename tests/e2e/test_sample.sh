#!/usr/bin/env bash
# The sample database the run command writes opens in the viewer, and Next through every record
# shows each record's picture and reports no error: the records that hold no picture show an
# empty view silently. Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
start_display

db="$WORK/sample.mjf"
"$IMPORT" --sample "$db" >/dev/null 2>"$WORK/import.log" || fail "sample: $(cat "$WORK/import.log")"
"$IMPORT" --sample "$db" >/dev/null 2>&1 && fail "the sample was written over an existing file"
before=$(sha "$db")
mapfile -t cells < <(reference_cells "$db")
((${#cells[@]} == 30)) || fail "view reference: ${#cells[@]} records"
# Neighbours can be told apart on the screen (unless both are empty), so no move goes unseen.
for i in $(seq 1 29); do
    [[ ${cells[i]} == "${cells[i - 1]}" ]] || ! cells_match "${cells[i]}" "${cells[i - 1]}" ||
        fail "records $i and $((i + 1)) look alike"
done

start_blobview "$db"
win=$(wait_window Form1)
expect_record() {
    local n=$1 expected=${cells[$1 - 1]}
    [[ $expected != error* ]] || fail "record $n: $expected"
    wait_view "$win" "$expected" "record $n"
    [[ -z $(window_id blobview) ]] || fail "an error dialog appeared at record $n"
}
expect_record 1
for i in $(seq 2 30); do
    click_at "$win" 135 28
    expect_record "$i"
done
click_at "$win" 135 28 # past the last record: nothing changes
expect_record 30
screenshot "$WORK/last.png"
# The last record is current: exporting it gives 30.jpg.
click_at "$win" 327 296 2
until_true "$TIMEOUT" test -s "$WORK/cwd/30.jpg" || fail "30.jpg was not written"
press "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"
[[ ! -s $WORK/stderr ]] || fail "errors were reported: $(cat "$WORK/stderr")"
[[ $(sha "$db") == "$before" ]] || fail "the sample database changed"
echo "ok"
