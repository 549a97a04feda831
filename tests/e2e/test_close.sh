#!/usr/bin/env bash
# Every close request for the main window ends the program with status 0, whatever is open:
# the main window's close box and Alt+F4 with nothing open, the close box while the delete
# confirmation or the error dialog is up, and a close request that follows at once the click
# that brings up the confirmation (the dialog goes with the window, nothing is deleted, the
# database file stays as it was).
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
start_display

mkdir -p "$WORK/pictures"
files=()
for i in 1 2 3; do
    files+=("$WORK/pictures/$i.png")
    convert -size 32x24 "xc:rgb($((i * 70)),$((250 - i * 60)),90)" "${files[i - 1]}"
done
db="$WORK/images.db"
"$IMPORT" "$db" "${files[@]}" >/dev/null 2>"$WORK/import.log" || fail "import: $(cat "$WORK/import.log")"
before=$(sha "$db")
mapfile -t cells < <(reference_cells "$db")

click_button() {
    case $1 in
        delete) click_at "$win" 288 28 ;;
        edit) click_at "$win" 338 28 ;; post) click_at "$win" 388 28 ;;
        refresh) click_at "$win" 488 28 ;;
    esac
}

send_close() {
    case $1 in
        alt+F4) press "$win" alt+F4 ;;
        close-box) close_box "$win" ;;
    esac
}

# close_in STATE HOW: starts the viewer, brings it into STATE, closes the main window by HOW
# and checks that the program ended as a close ends it.
close_in() {
    local state=$1 how=$2 dialog=
    : >"$WORK/stderr"
    start_blobview "$db"
    win=$(wait_window Form1)
    wait_view "$win" "${cells[0]}" "record 1"
    case $state in
        idle) ;;
        confirmation)
            click_button delete
            dialog=$(wait_window Confirmation)
            ;;
        confirmation-coming)
            # The close request follows the click at once: the program, stopped, reads both
            # together.
            kill -STOP "$BV_PID"
            click_button delete
            send_close "$how"
            kill -CONT "$BV_PID"
            ;;
        error)
            # A record changed in memory: refreshing is refused, in the error dialog.
            click_button edit
            click_button post
            click_button refresh
            dialog=$(wait_window blobview)
            ;;
    esac
    [[ $state == confirmation-coming ]] || send_close "$how"
    wait_exit
    [[ $EXIT_STATUS == 0 ]] || fail "$state, $how: exit status $EXIT_STATUS"
    if [[ -n $dialog ]] && shown "$dialog"; then fail "$state, $how: the dialog stays"; fi
    [[ $(sha "$db") == "$before" ]] || fail "$state, $how: the database changed"
    case $state in
        error) [[ $(cat "$WORK/stderr") == "EDatabaseError: "* ]] ||
            fail "$state, $how: standard error: $(cat "$WORK/stderr")" ;;
        *) [[ ! -s $WORK/stderr ]] || fail "$state, $how: errors were reported: $(cat "$WORK/stderr")" ;;
    esac
}

for case in "idle alt+F4" "idle close-box" "confirmation close-box" "error close-box" \
    "confirmation-coming close-box" "confirmation-coming alt+F4"; do
    # shellcheck disable=SC2086 # two words
    close_in $case
done
echo "ok"
