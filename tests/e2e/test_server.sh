#!/usr/bin/env bash
# Pictures on a PostgreSQL server of the test's own: the viewer opens a table by the server's
# URI and browses it with the navigator across packets, exports a picture, asks for the password
# in its dialog when the server wants one (and never shows it), and reports a server killed
# mid-browse in the error dialog without ending or crashing.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
IMPORT=$3
PGSERVER="$(dirname "$0")/../support/pgserver.sh"
PGDIR=$(TMPDIR=/tmp bash "$PGSERVER" start) || fail "the PostgreSQL server did not start"
stop_server() {
    local status=$?
    bash "$PGSERVER" stop "$PGDIR" || true
    (exit "$status")
    cleanup
}
trap stop_server EXIT
psql_run() { psql -X -q -v ON_ERROR_STOP=1 "host=$PGDIR user=blobview dbname=postgres" "$@"; }
start_display

# 25 JPEG pictures; the same rows in an SQLite file give the view's reference cells.
mkdir -p "$WORK/pictures"
files=()
for i in $(seq 1 25); do
    files+=("$WORK/pictures/$(printf %02d "$i").jpg")
    convert -size "$((40 + i))x$((30 + i))" "xc:rgb($((i * 10)),$((250 - i * 9)),120)" "${files[i - 1]}"
done
"$IMPORT" "$WORK/images.db" "${files[@]}" 2>"$WORK/import.log" || fail "import: $(cat "$WORK/import.log")"
mapfile -t cells < <(reference_cells "$WORK/images.db")
((${#cells[@]} == 25)) || fail "view reference: ${cells[*]}"
{
    echo "CREATE TABLE tblImageData (keyImage integer PRIMARY KEY, ImageType integer, ImageData bytea);"
    for i in $(seq 1 25); do
        # An INSERT sets LASTOID too: the object's number is kept first.
        echo "\\lo_import '${files[i - 1]}'"
        echo "\\set pic :LASTOID"
        echo "INSERT INTO tblImageData VALUES ($i, 1, lo_get(:pic)); SELECT lo_unlink(:pic);"
    done
    echo "CREATE ROLE pwuser LOGIN PASSWORD 'e2e secret'; GRANT SELECT ON tblImageData TO pwuser;"
} >"$WORK/load.sql"
psql_run -f "$WORK/load.sql" >/dev/null || fail "the pictures were not loaded"

uri="postgresql://blobview@/postgres?host=$PGDIR"
# --list surveys the server's catalog; blobview-export writes every picture as stored.
"$BLOBVIEW" --list "$uri" >"$WORK/list.txt" 2>&1 || fail "--list: $(cat "$WORK/list.txt")"
grep -q "^table tblimagedata$" "$WORK/list.txt" || fail "--list: $(cat "$WORK/list.txt")"
grep -q "column imagedata (bytea): 25 rows" "$WORK/list.txt" || fail "--list: $(cat "$WORK/list.txt")"
grep -q "25 JPEG, 0 NULL" "$WORK/list.txt" || fail "--list: $(cat "$WORK/list.txt")"
"${EXPORT_TOOL:?}" --parents "$uri" "$WORK/out" >"$WORK/export.log" 2>&1 || fail "export: $(cat "$WORK/export.log")"
for i in $(seq 1 25); do
    cmp -s "$WORK/out/$i.jpg" "${files[i - 1]}" || fail "export: $i.jpg is not the stored picture: $(ls "$WORK/out" | head)"
done
"$EXPORT_TOOL" --table tblimagedata --server "host=$PGDIR user=blobview dbname=postgres" \
    --parents "$WORK/out2" >"$WORK/export.log" 2>&1 || fail "export --server: $(cat "$WORK/export.log")"
cmp -s "$WORK/out2/25.jpg" "${files[24]}" || fail "export --server: 25.jpg is not the stored picture"

start_blobview "$uri"
win=$(wait_window Form1)
shows() { wait_view "$win" "${cells[$1 - 1]}" "row $1"; }
shows 1
for i in $(seq 2 12); do
    click_navigator "$win" next
    shows "$i"
done
click_at "$win" 327 296 2
exported() { cmp -s "$WORK/cwd/12.jpg" "${files[11]}"; }
until_true "$TIMEOUT" exported || fail "12.jpg was not written as the stored picture"
click_navigator "$win" last
shows 25
click_navigator "$win" first
shows 1
screenshot "$WORK/server.png"
press "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS"
[[ ! -s $WORK/stderr ]] || fail "errors were reported: $(cat "$WORK/stderr")"
# Each of the three packets fetched once by each of the two exports and by the viewer: a FETCH
# sent ahead of a Next is the one that Next takes, never sent again.
fetches=$(grep -c 'FETCH 10 FROM "SQLQImageTable"' "$PGDIR/server.log")
((fetches == 9)) || fail "$fetches packets were fetched, not 9"
(($(psql_run -At -c "SELECT count(*) FROM tblImageData") == 25)) || fail "the table changed"

# The server asks for a password: the dialog's field hides it, and it is never written.
start_blobview --server "host=$PGDIR user=pwuser dbname=postgres"
dialog=$(wait_window blobview)
focus "$dialog"
xdotool type --delay 20 "e2e secret"
screenshot "$WORK/password.png"
dismiss "$dialog" Return
win=$(wait_window Form1)
shows 1
press "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS after the password"
! grep -rq "e2e secret" "$WORK/stdout" "$WORK/stderr" || fail "the password was written"

# A password in the URI is refused before anything is sent.
start_blobview "postgresql://pwuser:e2e%20secret@/postgres?host=$PGDIR"
dialog=$(wait_window blobview)
dismiss "$dialog" Return
wait_exit
grep -q "A password in the connection string is refused" "$WORK/stderr" ||
    fail "no refusal: $(cat "$WORK/stderr")"
! grep -q "secret" "$WORK/stderr" || fail "the password was written"

# The server is killed mid-browse: moving past the fetched packet is a clear error, the
# viewer goes on, and closing it ends it normally.
start_blobview "$uri"
win=$(wait_window Form1)
shows 1
bash "$PGSERVER" kill "$PGDIR" || fail "the server was not killed"
click_navigator "$win" last
dialog=$(wait_window blobview)
screenshot "$WORK/lost.png"
dismiss "$dialog" Return
running || fail "blobview ended after the lost connection"
press "$win" alt+F4
wait_exit
[[ $EXIT_STATUS == 0 ]] || fail "exit status $EXIT_STATUS after the lost connection"
grep -q "^EDatabaseError: SQLite3Connection1 : The connection to the server was lost" "$WORK/stderr" ||
    fail "standard error: $(cat "$WORK/stderr")"
echo "ok"
