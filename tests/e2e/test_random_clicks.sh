#!/usr/bin/env bash
# Fast random clicks on the sample database: the navigator's buttons and double-clicks on the
# picture, sent without waiting for the window, every dialog that comes up answered at random
# (OK, Escape, its close box), then a close request for the main window at a random moment (its
# close box, or Alt+F4 while it is active): the program never crashes, and every close request
# ends it with status 0 within the usual deadline, also one that meets a dialog or a decode
# ahead; the database file is unchanged.
#
# The run is repeatable: BLOBVIEW_STRESS_SEED (default 1) seeds the choices,
# BLOBVIEW_STRESS_SESSIONS (default 4) programs are started one after the other, each getting up
# to BLOBVIEW_STRESS_CLICKS (default 40) clicks. A long run:
#   BLOBVIEW_STRESS_SESSIONS=50 BLOBVIEW_STRESS_CLICKS=400 ctest -R e2e.test_random_clicks
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
seed=${BLOBVIEW_STRESS_SEED:-1}
sessions=${BLOBVIEW_STRESS_SESSIONS:-4}
clicks=${BLOBVIEW_STRESS_CLICKS:-40}
RANDOM=$seed
start_display

db="$WORK/sample.mjf"
"$IMPORT" --sample "$db" >/dev/null 2>"$WORK/import.log" || fail "sample: $(cat "$WORK/import.log")"
before=$(sha "$db")
# Exports of records 5 and 9 meet a link: the export error comes up in the error dialog.
mkdir -p "$WORK/cwd" "$WORK/elsewhere"
ln -s "$WORK/elsewhere/5" "$WORK/cwd/5.jpg"
ln -s "$WORK/elsewhere/9" "$WORK/cwd/9.jpg"

buttons=(33 84 135 186 237 288 338 388 438 488)
log() { echo "$*" >>"$WORK/actions.log"; }
shown_dialog() {
    local name id
    for name in Confirmation blobview; do
        id=$(window_id "$name")
        [[ -n $id ]] && { echo "$id $name"; return 0; }
    done
    return 0
}

# answer ID NAME: answers the dialog at random; returns 1 when the answer ends the program
# (Cancel in the error dialog).
answer() {
    local id=$1 name=$2 how
    case $((RANDOM % 3)) in
        0) how=Return ;; 1) how=Escape ;; 2) how=close-box ;;
    esac
    log "answer $name $how"
    focus "$id"
    case $how in
        close-box) close_box "$id" ;;
        *) xdotool key --clearmodifiers "$how" ;;
    esac
    if [[ $name == blobview && $how != Return ]]; then
        wait_exit
        [[ $EXIT_STATUS == 0 ]] || fail "Cancel in the error dialog: exit status $EXIT_STATUS"
        return 1
    fi
    wait_gone "$id" "$how"
    line=$(log_lines)
}

# ended_or_dialog_gone: whether the program ended, or a dialog that came up since line $line
# of the window log (no dialog of before was left unanswered) has gone again.
ended_or_dialog_gone() {
    ! running && return 0
    local id
    for id in $(tail -n +"$((line + 1))" "$WORK/windows.log" | awk '$1 == "map" && $3 == "DIALOG" {print $2}'); do
        tail -n +"$((line + 1))" "$WORK/windows.log" | grep -qx "unmap $id" && return 0
    done
    return 1
}

# close_main: a close request for the main window at once, whatever is open; waits for the end.
close_main() {
    local active
    active=$(active_window)
    if ((RANDOM % 2)) && [[ $active == "$win" ]]; then
        log "close alt+F4"
        xdotool key --clearmodifiers alt+F4
        # A dialog that came up meanwhile takes the key as Cancel and goes (the error dialog
        # ends the program so); then the close box. A dialog also goes with a main window that
        # is closing: then the close box may be gone already, and the click does nothing.
        until_true "$TIMEOUT" ended_or_dialog_gone || fail "blobview did not end after Alt+F4"
        if running; then
            log "close close-box after a dialog"
            close_box "$win" 2>/dev/null || true
        fi
    else
        log "close close-box"
        close_box "$win"
    fi
    wait_exit
    [[ $EXIT_STATUS == 0 ]] || fail "closed: exit status $EXIT_STATUS"
}

for session in $(seq "$sessions"); do
    log "session $session"
    : >"$WORK/stderr"
    start_blobview "$db"
    win=$(wait_window Form1)
    line=$(log_lines)
    count=$((1 + RANDOM % clicks))
    ended=
    for _ in $(seq "$count"); do
        running || fail "blobview ended by itself (session $session)"
        id='' name=''
        read -r id name < <(shown_dialog) || true
        if [[ -n $id ]]; then
            answer "$id" "$name" || { ended=1; break; }
            continue
        fi
        if ((RANDOM % 8 == 0)); then
            log "double-click"
            click_at "$win" 327 296 2
        else
            x=${buttons[RANDOM % ${#buttons[@]}]}
            log "click $x"
            click_at "$win" "$x" 28
        fi
    done
    if [[ -z $ended ]]; then
        # Now and then the close follows a click that brings up a dialog (or not, when the
        # button is disabled).
        if ((RANDOM % 3 == 0)); then
            log "click 288 before the close"
            click_at "$win" 288 28
        fi
        close_main
    fi
    if grep -v -E '^E[A-Za-z]+: ' "$WORK/stderr" >/dev/null; then
        fail "session $session: standard error: $(cat "$WORK/stderr")"
    fi
done
[[ $(sha "$db") == "$before" ]] || fail "the sample database changed"
[[ ! -e $WORK/elsewhere/5 && ! -e $WORK/elsewhere/9 ]] || fail "an export followed a link"
echo "ok"
