#!/usr/bin/env bash
# Double-clicking never replaces the open image database, a link or a read-only file: the
# viewer is started on a database named 1.jpg in its own folder, and 2.jpg and 3.jpg are a link
# to a file elsewhere and a read-only file. Each export gives the create error in the dialog,
# OK carries on, and every file stays as it was; 4.jpg, a hard link to a file elsewhere, is
# replaced while the other name keeps its content. Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
start_display

mkdir -p "$WORK/pictures" "$WORK/cwd" "$WORK/elsewhere"
files=()
for i in 1 2 3 4; do
    f="$WORK/pictures/$i.jpg"
    convert -size "$((40 + i))x30" "xc:rgb($((i * 50)),90,120)" "$f"
    files+=("$f")
done
"$IMPORT" "$WORK/cwd/1.jpg" "${files[@]}" 2>"$WORK/import.log" ||
    fail "import failed: $(cat "$WORK/import.log")"
echo precious >"$WORK/elsewhere/target"
ln -s "$WORK/elsewhere/target" "$WORK/cwd/2.jpg"
echo "read only" >"$WORK/cwd/3.jpg"
chmod 444 "$WORK/cwd/3.jpg"
echo "other name" >"$WORK/elsewhere/linked"
ln "$WORK/elsewhere/linked" "$WORK/cwd/4.jpg"
database=$(sha "$WORK/cwd/1.jpg")
target=$(sha "$WORK/elsewhere/target")
readonly=$(sha "$WORK/cwd/3.jpg")
mapfile -t cells < <(reference_cells "$WORK/cwd/1.jpg")
((${#cells[@]} == 4)) || fail "view reference: ${cells[*]}"

start_blobview 1.jpg
win=$(wait_window Form1)
wait_view "$win" "${cells[0]}" "record 1"

# next ROW: Next, then the view shows database row ROW.
next() {
    click_at "$win" 135 28
    wait_view "$win" "${cells[$1 - 1]}" "row $1"
}
export_refused() {
    local dialog expected="EFCreateError: Unable to create file \"$1\""
    focus "$win"
    click_at "$win" 327 296 2
    dialog=$(wait_window blobview)
    reported() { grep -qxF "$expected" "$WORK/stderr"; }
    until_true "$TIMEOUT" reported || fail "no create error for $1: $(cat "$WORK/stderr")"
    screenshot "$WORK/refused-$1.png"
    dismiss "$dialog" Return
}

export_refused 1.jpg
next 2
export_refused 2.jpg
next 3
export_refused 3.jpg
next 4
click_at "$win" 327 296 2
written() { cmp -s "$WORK/cwd/4.jpg" "${files[3]}"; }
until_true "$TIMEOUT" written || fail "4.jpg is not the fourth picture"

dismiss "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS after closing the window"
[[ $(grep -c . "$WORK/stderr") == 3 ]] || fail "other errors: $(cat "$WORK/stderr")"
[[ $(sha "$WORK/cwd/1.jpg") == "$database" ]] || fail "the database file changed"
[[ -L $WORK/cwd/2.jpg && $(sha "$WORK/elsewhere/target") == "$target" ]] ||
    fail "the link or its target changed"
[[ $(sha "$WORK/cwd/3.jpg") == "$readonly" ]] || fail "the read-only file changed"
[[ $(cat "$WORK/elsewhere/linked") == "other name" ]] || fail "the hard link's other name changed"
leftover=$(find "$WORK/cwd" -name '.*' ! -name . | head -1)
[[ -z $leftover ]] || fail "a temporary file stayed: $leftover"
echo "ok"
