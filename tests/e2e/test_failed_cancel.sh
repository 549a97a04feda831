#!/usr/bin/env bash
# A record whose header says "png" over JPEG bytes cannot be shown: Next onto it reports the
# error and stays there; Edit shows it again and reports again; Next then cancels the edit, whose
# showing of the record fails, so the move does not happen: the view stays empty, a double-click
# writes the empty 2.jpg, and the next Next goes on to record 3.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
start_display

mkdir -p "$WORK/pictures"
for i in 1 2 3; do
    convert -size 40x30 "xc:rgb($((i * 70)),$((240 - i * 60)),90)" "$WORK/pictures/$i.jpg"
done
db="$WORK/images.db"
(cd "$WORK/pictures" && sqlite3 "$db" \
    "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData BLOB);
     INSERT INTO tblImageData VALUES (1, 0, readfile('1.jpg'));
     INSERT INTO tblImageData VALUES (2, 0, X'03000000706E67' || readfile('2.jpg'));
     INSERT INTO tblImageData VALUES (3, 0, readfile('3.jpg'));") || fail "sqlite3 failed"
mapfile -t cells < <(reference_cells "$db")

start_blobview "$db"
win=$(wait_window Form1)
wait_view "$win" "${cells[0]}" "record 1"
empty=$(background_cells "$win")
click_button() {
    case $1 in
        next) click_at "$win" 135 28 ;; edit) click_at "$win" 338 28 ;;
    esac
}
# reported WHAT COUNT: the error dialog is up after WHAT, the COUNT-th report on standard error;
# OK carries on.
reported() {
    local dialog
    dialog=$(wait_window blobview)
    dismiss "$dialog" Return
    (($(wc -l <"$WORK/stderr") == $2)) || fail "after $1, standard error: $(cat "$WORK/stderr")"
}

click_button next
reported "next onto record 2" 1
wait_view "$win" "$empty" "nothing for record 2"
click_button edit
reported "edit" 2
click_button next
reported "next from the edited record 2" 3
grep -qv '^EInvalidGraphic: ' "$WORK/stderr" && fail "another error: $(cat "$WORK/stderr")"

# Still record 2: its number names the export, of an empty view.
click_at "$win" 327 296 2
until_true "$TIMEOUT" test -e "$WORK/cwd/2.jpg" || fail "2.jpg was not written: $(ls "$WORK/cwd")"
[[ ! -s $WORK/cwd/2.jpg && ! -e $WORK/cwd/3.jpg ]] || fail "the export was not of empty record 2"
click_button next
wait_view "$win" "${cells[2]}" "record 3"
[[ $(wc -l <"$WORK/stderr") == 3 ]] || fail "moving on reported: $(cat "$WORK/stderr")"

press "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"
echo "ok"
