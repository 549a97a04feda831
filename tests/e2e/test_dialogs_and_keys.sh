#!/usr/bin/env bash
# The main window as a person meets it: keys other than the record keys (Tab, Space, Return, Up,
# Down, Insert) change nothing; the delete confirmation answered by Escape, its close box and its Cancel button keeps
# the record, and the main window takes no click while the box is open; resting the pointer on
# each button shows its hint, with the window active and inactive.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
start_display

db="$WORK/images.db"
five_colours_database "$IMPORT" "$db"
mapfile -t cells < <(reference_cells "$db")

start_blobview "$db"
win=$(wait_window Form1)
shows() { wait_view "$win" "${cells[$1 - 1]}" "record $1"; }
click_button() { click_navigator "$win" "$1"; }
no_dialog_since() {
    ! mapped_since "$1" Confirmation && ! mapped_since "$1" blobview ||
        fail "a dialog came up after $2"
}
shows 1

# Keys in the main window: no button takes the focus, the view takes no key. The click that
# follows is handled after them, so its result shows whether any key did something.
line=$(log_lines)
for key in Tab space Return Tab Tab Down Insert Up shift+Tab Return; do
    press "$win" "$key"
done
click_button next
shows 2
no_dialog_since "$line" "the keys"

# The delete confirmation, answered by anything but OK, keeps the record.
answer_box() {
    local dialog=$1 how=$2 width height
    case $how in
        Escape) dismiss "$dialog" Escape ;;
        close-box)
            focus "$dialog"
            close_box "$dialog"
            wait_gone "$dialog" "its close box"
            ;;
        cancel-button)
            read -r width height < <(xwininfo -id "$dialog" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}')
            # Cancel is the last of the two buttons at the bottom right.
            click_at "$dialog" "$((width - 55))" "$((height - 25))"
            wait_gone "$dialog" "a click on Cancel"
            ;;
    esac
}
for how in Escape close-box cancel-button; do
    click_button delete
    dialog=$(wait_window Confirmation)
    if [[ $how == Escape ]]; then
        screenshot "$WORK/confirmation.png"
        # While the box is open the main window takes no click.
        click_button next
        click_button last
    fi
    answer_box "$dialog" "$how"
    shows 2
    click_button next # record 3 follows: record 2 is still there
    shows 3
    click_button prior
    shows 2
done
[[ ! -s $WORK/stderr ]] || fail "errors were reported: $(cat "$WORK/stderr")"

# Hints: each button's own, shown where the pointer rests; the same when another window is
# active. The tooltip is told apart by its pixels (each hint text gives a different picture).
buttons=(33 84 135 186 237 288 338 388 438 488)
declare -A hint
tooltip_of() { "$XPROBE" tooltip "$win" | awk '{print $5}'; }
# settled_tooltip: the tooltip's pixels once it is painted: two reads a moment apart agree (a
# tooltip just mapped on a loaded machine may not be drawn yet).
settled_tooltip() {
    local first second
    first=$(tooltip_of)
    [[ -n $first ]] || return 0
    sleep 0.05
    second=$(tooltip_of)
    if [[ $first == "$second" ]]; then echo "$first"; fi
}
hint_shown() {
    local x=$1 expected=$2 seen
    seen=$(settled_tooltip)
    [[ -n $seen ]] || return 1
    seen_tooltip=$seen
    if [[ -n $expected ]]; then [[ $seen == "$expected" ]]; else [[ -z ${seen_hints[$seen]:-} ]]; fi
}
declare -A seen_hints
for x in "${buttons[@]}"; do
    xdotool mousemove --window "$win" "$x" 28
    until_true "$TIMEOUT" hint_shown "$x" "" || fail "no hint of its own over the button at x=$x"
    hint[$x]=$seen_tooltip
    seen_hints[${hint[$x]}]=1
done
screenshot "$WORK/hint-active.png"

xmessage -geometry +900+700 other window 2>/dev/null &
other_pid=$!
other=$(wait_window xmessage)
xdotool mousemove --window "$win" 327 296 # off the bar: the hint goes
no_hint() { [[ -z $(tooltip_of) ]]; }
until_true "$TIMEOUT" no_hint || fail "the hint stays away from the buttons"
focus "$other"
for x in "${buttons[@]}"; do
    xdotool mousemove --window "$win" "$x" 28
    until_true "$TIMEOUT" hint_shown "$x" "${hint[$x]}" ||
        fail "over the button at x=$x of the inactive window the hint is $(tooltip_of), not ${hint[$x]}"
done
screenshot "$WORK/hint-inactive.png"
kill "$other_pid"

press "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"
[[ ! -s $WORK/stderr ]] || fail "errors were reported: $(cat "$WORK/stderr")"
echo "ok"
