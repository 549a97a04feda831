#!/usr/bin/env bash
# The view mode chosen in one run is the mode of the next, kept in the settings file of the
# user's configuration folder; --no-settings neither reads nor writes it; a damaged or
# unreadable file gives the window as stored, with no error.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
start_display

# A 480 x 640 portrait: stretched it fills the view, fitted it leaves the view's sides empty.
convert -size 480x640 xc:red "$WORK/portrait.png"
db="$WORK/images.db"
"$IMPORT" "$db" "$WORK/portrait.png" >/dev/null 2>"$WORK/import.log" || fail "import: $(cat "$WORK/import.log")"
conf="$XDG_CONFIG_HOME/blobview/blobview.conf"

left_strip() { "$XPROBE" grid "$win" 10 100 120 400 1 1; }
# run WHAT MODE [KEY] [ARGS...]: starts blobview, checks the view shows MODE ("stretch" or
# "fit"), presses KEY (or "-" for none) and closes the window.
run() {
    local what=$1 mode=$2 key=$3 expected
    shift 3
    start_blobview "$@" "$db"
    win=$(wait_window Form1)
    case $mode in
        stretch) expected=255,0,0 ;;
        fit) expected=$("$XPROBE" grid "$win" 652 300 4 4 1 1) ;; # the window's background
    esac
    strip_is() { cells_match "$(left_strip)" "$expected"; }
    until_true "$TIMEOUT" strip_is || fail "$what: the view's left part shows $(left_strip), not $mode"
    [[ $key == - ]] || press "$win" "$key"
    close_cleanly "$win" "$what"
}

run "the first run" stretch 0
grep -qx "mode=fit" "$conf" || fail "Fit was not kept: $(cat "$conf" 2>&1)"
run "the next run" fit -
kept=$(sha "$conf")
run "--no-settings" stretch 1 --no-settings
[[ $(sha "$conf") == "$kept" ]] || fail "--no-settings wrote the settings file"
run "--fit past a kept Fit" fit - --fit

# Damaged files: the stored window.
for content in '\x00\xff\x01[[[=' '[view]\nmode=sideways\nzoom=-1\n' '[view\nmode=fit'; do
    printf "$content" >"$conf"
    run "the file $content" stretch -
done
rm "$conf"
mkdir "$conf" # unreadable as a file
run "a folder for a file" stretch 0
[[ -d $conf ]] || fail "the folder was replaced"
echo "PASS"
