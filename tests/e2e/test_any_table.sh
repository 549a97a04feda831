#!/usr/bin/env bash
# The pictures of other layouts: --list surveys a database without a display, --table and
# --column show another table's pictures, and a database without tblImageData named on the
# command line gets the usual start-up dialog plus a line on standard error that says where its
# pictures are. The database is never written. Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/pixels.sh"
export TMPDIR="$WORK/tmp"
mkdir -p "$TMPDIR" "$WORK/cwd"

convert -size 64x48 xc:red "$WORK/red.png"
convert -size 64x48 xc:blue "$WORK/blue.png"
db="$WORK/cwd/pics.db"
sqlite3 "$db" <<SQL || fail "could not write the fixture"
CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);
INSERT INTO notes VALUES (1, 'no pictures here');
CREATE TABLE "map tiles" (zoom INT, title TEXT, tile_data BLOB, thumb BLOB);
INSERT INTO "map tiles" VALUES (1, 'a', readfile('$WORK/red.png'), readfile('$WORK/blue.png'));
INSERT INTO "map tiles" VALUES (2, 'b', NULL, NULL);
INSERT INTO "map tiles" VALUES (3, 'c', X'00112233', NULL);
SQL
before=$(sha "$db")
# Tables whose stored values do not line up with their columns, and a TEXT key (sqlite-utils).
sqlite3 "$WORK/cwd/other.db" <<SQL || fail "could not write the second fixture"
CREATE TABLE gen (id INTEGER PRIMARY KEY, g BLOB GENERATED ALWAYS AS (substr(thumb, 1, 4)) VIRTUAL,
                  img BLOB, thumb BLOB);
INSERT INTO gen(img, thumb) VALUES (readfile('$WORK/red.png'), readfile('$WORK/blue.png'));
SQL
(cd "$WORK" && sqlite-utils insert-files "$WORK/cwd/other.db" files blue.png red.png) ||
    fail "sqlite-utils could not write the second fixture"

# --- without a display ----------------------------------------------------------------------
list() {
    LIST_STATUS=0
    (cd "$WORK/cwd" && exec env -u DISPLAY "$BLOBVIEW" --list "$@" >"$WORK/stdout" 2>"$WORK/stderr") ||
        LIST_STATUS=$?
}
list pics.db
[[ $LIST_STATUS == 0 ]] || fail "--list: status $LIST_STATUS: $(cat "$WORK/stderr")"
expected="pics.db: 2 tables and views
table notes
  no column holds pictures
table map tiles
  column tile_data (BLOB): 3 rows
    1 PNG, 1 NULL, 0 empty, 1 unrecognised
    blobview --table 'map tiles' pics.db
  column thumb (BLOB): 3 rows
    1 PNG, 2 NULL, 0 empty, 0 unrecognised
    blobview --table 'map tiles' --column thumb pics.db"
[[ $(cat "$WORK/stdout") == "$expected" ]] || fail "--list printed: $(cat "$WORK/stdout")"

for missing in missing.db "$WORK/no/folder.db"; do
    list "$missing"
    [[ $LIST_STATUS == 1 ]] || fail "--list $missing: status $LIST_STATUS"
    grep -qxF "blobview: $missing: unable to open database file" "$WORK/stderr" ||
        fail "--list $missing said: $(cat "$WORK/stderr")"
    [[ ! -e $WORK/cwd/$missing ]] || fail "--list made $missing"
done
list # the default database, which is not there
[[ $LIST_STATUS == 1 && ! -e $TMPDIR/16059.mjf ]] || fail "--list of the missing default database"

# A name holding a line feed and a terminal's escape sequence prints on one line, escaped; the
# command beside it names the table (it is run below).
odd_db="$WORK/cwd/odd.db"
odd=$'new\nline \e[31mred'
sqlite3 "$odd_db" "CREATE TABLE \"$odd\" (pic BLOB); INSERT INTO \"$odd\" VALUES (readfile('$WORK/red.png'))" ||
    fail "could not write the odd fixture"
list odd.db
[[ $LIST_STATUS == 0 ]] || fail "--list odd.db: status $LIST_STATUS: $(cat "$WORK/stderr")"
expected='odd.db: 1 table or view
table "new\nline \033[31mred"
  column pic (BLOB): 1 row
    1 PNG, 0 NULL, 0 empty, 0 unrecognised
    blobview --table $'"'"'new\nline \033[31mred'"'"' odd.db'
[[ $(cat "$WORK/stdout") == "$expected" ]] || fail "--list odd.db printed: $(cat "$WORK/stdout")"
odd_command=$(tail -1 "$WORK/stdout")

# --- on a display ---------------------------------------------------------------------------
start_display

# args | colour of the first picture
view_cases=(
    "--table|map tiles|pics.db|255,0,0"
    "--table|map tiles|--column|THUMB|pics.db|0,0,255"
    "--table|gen|--column|img|other.db|255,0,0"
    "--table|files|other.db|0,0,255"
)
for entry in "${view_cases[@]}"; do
    IFS='|' read -ra args <<<"$entry"
    colour=${args[-1]}
    unset 'args[-1]'
    start_blobview "${args[@]}"
    win=$(wait_window Form1)
    wait_colour "$win" "$colour"
    close_cleanly "$win" "${args[*]}"
done

# The command --list suggested, as a person pastes it into bash.
blobview() { start_blobview "$@"; }
eval "$odd_command"
win=$(wait_window Form1)
wait_colour "$win" 255,0,0
close_cleanly "$win" "$odd_command"

# No tblImageData: the chooser of the two picture columns; cancelled, the dialog as always,
# then the hint after the diagnostic line.
start_blobview pics.db
chooser=$(wait_window "Choose the pictures")
dismiss "$chooser" Escape
dialog=$(wait_window blobview)
screenshot "$WORK/dialog.png"
dismiss "$dialog" Return
wait_exit
[[ $EXIT_STATUS == 217 ]] || fail "exit status $EXIT_STATUS after OK, expected 217"
expected_log="EDatabaseError: no such table: tblImageData
blobview: pics.db has no table tblImageData; pictures are in map tiles.tile_data (blobview --table 'map tiles' pics.db), map tiles.thumb (blobview --table 'map tiles' --column thumb pics.db)"
[[ $(cat "$WORK/stderr") == "$expected_log" ]] || fail "standard error: $(cat "$WORK/stderr")"

[[ $(sha "$db") == "$before" ]] || fail "the database was written"
[[ ! -e $db-journal ]] || fail "a journal was left"
echo "ok"
