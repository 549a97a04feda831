#!/usr/bin/env bash
# Start-up failures end with one error dialog and no main window ever mapped: OK (Return or the
# O key) exits 217, Cancel (Escape or the dialog's close box) exits 0, and standard error carries
# the error's kind and message. Failures: a missing folder, a missing table, a first picture that
# cannot be decoded, and a missing SQLite client library.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
start_display

# run_case ANSWER EXPECTED_STATUS EXPECTED_LOG [PREFIX...] -- ARGS...: starts the viewer (through
# PREFIX, if any) and answers its error dialog with ANSWER (a key, or "close-box").
run_case() {
    local answer=$1 expected_status=$2 expected_log=$3 prefix=()
    shift 3
    while [[ $1 != -- ]]; do
        prefix+=("$1")
        shift
    done
    shift
    local first_line dialog
    first_line=$(log_lines)
    start_blobview_through "${prefix[@]}" -- "$@"
    dialog=$(wait_window blobview)
    screenshot "$WORK/dialog.png"
    if [[ $answer == close-box ]]; then
        focus "$dialog"
        close_box "$dialog"
    else
        press "$dialog" "$answer"
    fi
    wait_exit
    [[ $EXIT_STATUS == "$expected_status" ]] ||
        fail "exit status $EXIT_STATUS after $answer, expected $expected_status"
    ! mapped_since "$first_line" Form1 || fail "the main window was mapped at a start-up error"
    grep -qxF "$expected_log" "$WORK/stderr" || fail "standard error lacks: $expected_log"
    [[ $(grep -c . "$WORK/stderr") == 1 ]] || fail "more than one error line: $(cat "$WORK/stderr")"
}

# start_blobview_through PREFIX... -- ARGS...: start_blobview with a command put in front.
start_blobview_through() {
    local prefix=()
    while [[ $1 != -- ]]; do
        prefix+=("$1")
        shift
    done
    shift
    if ((${#prefix[@]} == 0)); then
        start_blobview "$@"
        return
    fi
    mkdir -p "$WORK/cwd"
    (cd "$WORK/cwd" && owned "${prefix[@]}" "$BLOBVIEW" "$@" >"$WORK/stdout" 2>"$WORK/stderr") &
    BV_PID=$!
}

# A database named on the command line that does not exist, in a missing folder or beside
# others, or as a link to nowhere: an error, and no file made (not even the link's target).
no_folder="EDatabaseError: $WORK/no/such/folder/x.db: no such file"
run_case Return 217 "$no_folder" -- "$WORK/no/such/folder/x.db"
run_case Escape 0 "$no_folder" -- "$WORK/no/such/folder/x.db"
run_case o 217 "$no_folder" -- "$WORK/no/such/folder/x.db"
run_case close-box 0 "$no_folder" -- "$WORK/no/such/folder/x.db"
run_case Return 217 "EDatabaseError: $WORK/missing.db: no such file" -- "$WORK/missing.db"
[[ ! -e $WORK/missing.db ]] || fail "a mistyped name created a file"
run_case Return 217 "EDatabaseError: $WORK/missing.db: no such file" -- --table t "$WORK/missing.db"
[[ ! -e $WORK/missing.db ]] || fail "a mistyped name with --table created a file"
ln -s "$WORK/target.db" "$WORK/dangling.db"
run_case Return 217 "EDatabaseError: $WORK/dangling.db: no such file" -- "$WORK/dangling.db"
[[ ! -e $WORK/target.db ]] || fail "a dangling link's target was created"
# The default database is still created when missing (an empty one: no such table).
run_case Return 217 "EDatabaseError: no such table: tblImageData" --
[[ -f $TMPDIR/16059.mjf ]] || fail "the missing default database was not created"

# A first picture whose header names JPEG but whose bytes are no JPEG: its signature is
# overwritten in the database file (SQLite keeps no checksum of the bytes).
convert -size 40x30 xc:red "$WORK/red.jpg"
"$IMPORT" --header "$WORK/broken.db" "$WORK/red.jpg" 2>/dev/null || fail "import failed"
offset=$(LC_ALL=C grep -obUaP '\xff\xd8\xff' "$WORK/broken.db" | head -1 | cut -d: -f1 || true)
[[ -n $offset ]] || fail "no JPEG signature in the database file"
printf 'XXX' | dd of="$WORK/broken.db" bs=1 seek="$offset" conv=notrunc status=none
broken_log=$("$VIEW_REFERENCE" "$WORK/broken.db" 1 1 1 1 | sed -n 's/^error //p')
[[ -n $broken_log ]] || fail "the broken picture decodes"
run_case Return 217 "EInvalidGraphic: $broken_log" -- "$WORK/broken.db"

# The SQLite client library is missing: an empty file is mounted over it for this one process
# (a private mount namespace; needs root or user namespaces).
library=$(readlink -f "$(ldconfig -p | awk '/libsqlite3\.so\.0 .*x86-64/{print $NF; exit}')")
hide_library=(unshare -m --propagation private sh -c 'mount --bind /dev/null "$0" && exec "$@"' "$library")
if [[ -n $library ]] && "${hide_library[@]}" true 2>/dev/null; then
    run_case Return 217 "EInOutError: Can not load SQLite client library \"libsqlite3.so.0\". Check your installation." \
        "${hide_library[@]}" -- "$WORK/broken.db"
else
    echo "note: cannot hide the SQLite library here (no mount namespace); that case is left out" >&2
fi
echo "ok"
