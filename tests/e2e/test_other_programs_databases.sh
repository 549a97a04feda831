#!/usr/bin/env bash
# Databases as other programs write them, opened by --list, the viewer and blobview-export:
# full-text and R*Tree tables (whose modules run statements of their own) and a GeoPackage that
# GDAL wrote all open and close cleanly; a hot journal left by a writer killed mid-transaction
# is refused with a message that names it, and the database and the journal stay byte for byte.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/pixels.sh"
EXPORT=$(dirname "$3")/../export/blobview-export
[[ -x $EXPORT ]] || fail "no blobview-export beside $3"
mkdir -p "$WORK/cwd"
cd "$WORK/cwd"

convert -size 64x48 xc:red "$WORK/red.png"
picture_table="CREATE TABLE pics (id INTEGER PRIMARY KEY, img BLOB);
INSERT INTO pics VALUES (1, readfile('$WORK/red.png'));"

# The GeoPackage: GDAL writes the features with their R*Tree index, sqlite3 adds the pictures.
cat >"$WORK/places.geojson" <<'JSON'
{"type": "FeatureCollection", "features": [
 {"type": "Feature", "properties": {"name": "a"}, "geometry": {"type": "Point", "coordinates": [1, 2]}},
 {"type": "Feature", "properties": {"name": "b"}, "geometry": {"type": "Point", "coordinates": [3, 4]}}]}
JSON
ogr2ogr -f GPKG places.gpkg "$WORK/places.geojson" 2>"$WORK/ogr2ogr.log" ||
    fail "ogr2ogr: $(cat "$WORK/ogr2ogr.log")"
[[ $(sqlite3 places.gpkg "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%USING rtree%'") == 1 ]] ||
    fail "GDAL wrote no R*Tree index"
sqlite3 places.gpkg "$picture_table" || fail "could not add the pictures to the GeoPackage"

# database | its virtual table | what makes it | whether that table holds the picture too
databases=(
    "fts3.db|n|CREATE VIRTUAL TABLE n USING fts3(b); INSERT INTO n VALUES (readfile('$WORK/red.png'));|yes"
    "fts4.db|n|CREATE VIRTUAL TABLE n USING fts4(b); INSERT INTO n VALUES (readfile('$WORK/red.png'));|yes"
    "fts5.db|n|CREATE VIRTUAL TABLE n USING fts5(b); INSERT INTO n VALUES (readfile('$WORK/red.png'));|yes"
    "rtree.db|n|CREATE VIRTUAL TABLE n USING rtree(id, x0, x1); INSERT INTO n VALUES (1, 0, 1);|no"
    "places.gpkg|rtree_places_geom||no"
)
for entry in "${databases[@]}"; do
    IFS='|' read -r db vtab sql holds <<<"$entry"
    [[ -z $sql ]] || sqlite3 "$db" "$picture_table $sql" || fail "could not write $db"
done

run_list() {
    LIST_STATUS=0
    env -u DISPLAY "$BLOBVIEW" --list "$@" >"$WORK/stdout" 2>"$WORK/stderr" || LIST_STATUS=$?
}
run_export() {
    EXPORT_STATUS=0
    rm -rf "$WORK/out" && mkdir "$WORK/out"
    "$EXPORT" "$@" "$WORK/out" >"$WORK/stdout" 2>"$WORK/stderr" || EXPORT_STATUS=$?
}

start_display
for entry in "${databases[@]}"; do
    IFS='|' read -r db vtab sql holds <<<"$entry"
    before=$(sha "$db")

    run_list "$db"
    [[ $LIST_STATUS == 0 ]] || fail "--list $db: status $LIST_STATUS: $(cat "$WORK/stderr")"
    grep -qxF "    blobview --table pics $db" "$WORK/stdout" || fail "--list $db: $(cat "$WORK/stdout")"

    tables=(pics)
    [[ $holds == no ]] || tables+=("$vtab")
    for table in "${tables[@]}"; do
        start_blobview --table "$table" "$db"
        win=$(wait_window Form1)
        wait_colour "$win" "255,0,0"
        close_cleanly "$win" "--table $table $db"
    done

    # No tblImageData: the pictures found by the survey, which has read every table; the
    # chooser's first where the virtual table holds them too.
    start_blobview "$db"
    if [[ $holds == yes ]]; then
        chooser=$(wait_window "Choose the pictures")
        dismiss "$chooser" Return
    fi
    win=$(wait_window Form1)
    wait_colour "$win" "255,0,0"
    close_cleanly "$win" "$db"

    run_export --table pics "$db"
    [[ $EXPORT_STATUS == 0 ]] || fail "export $db: status $EXPORT_STATUS: $(cat "$WORK/stderr")"
    cmp -s "$WORK/out/1.png" "$WORK/red.png" || fail "export $db wrote no 1.png as stored"

    # The virtual table itself: its pictures, or a plain error where it holds none.
    run_export --table "$vtab" "$db"
    if [[ $holds == yes ]]; then
        [[ $EXPORT_STATUS == 0 ]] && cmp -s "$WORK/out/1.png" "$WORK/red.png" ||
            fail "export --table $vtab $db: status $EXPORT_STATUS: $(cat "$WORK/stderr")"
    else
        [[ $EXPORT_STATUS == 1 && $(cat "$WORK/stderr") == "blobview-export: $db: SQLQImageTable : Field not found : \"ImageData\"" ]] ||
            fail "export --table $vtab $db: status $EXPORT_STATUS: $(cat "$WORK/stderr")"
    fi

    [[ $(sha "$db") == "$before" ]] || fail "$db was written"
done

# --- a hot journal ----------------------------------------------------------------------------
# A writer whose transaction outgrows its cache writes changed pages into the database; killed
# before it commits, it leaves the old pages in the journal for the next connection to roll back.
sqlite3 hot.db "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData BLOB);
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200)
INSERT INTO tblImageData SELECT x, 0, readfile('$WORK/red.png') || randomblob(3000) FROM c;"
original=$(sha hot.db)
mkfifo "$WORK/writer"
sqlite3 hot.db <"$WORK/writer" >"$WORK/writer.log" 2>&1 &
writer=$!
exec 5>"$WORK/writer"
echo "PRAGMA cache_size = 2; BEGIN; UPDATE tblImageData SET ImageData = randomblob(3000); SELECT 'updated';" >&5
until_true "$TIMEOUT" grep -qx updated "$WORK/writer.log" || fail "the writer did not update"
kill -KILL "$writer"
wait "$writer" 2>/dev/null || true
exec 5>&-
[[ -s hot.db-journal && $(sha hot.db) != "$original" ]] || fail "the killed writer left no hot journal"
db_sha=$(sha hot.db) journal_sha=$(sha hot.db-journal)
message="the database has a hot journal \"$WORK/cwd/hot.db-journal\": a program stopped part way through writing it. Nothing was changed: open the database once with the program that wrote it (or with sqlite3) to recover it, then open it here again"

run_list hot.db
[[ $LIST_STATUS == 1 && $(cat "$WORK/stderr") == "blobview: hot.db: $message" ]] ||
    fail "--list of a hot journal: status $LIST_STATUS: $(cat "$WORK/stderr")"

start_blobview hot.db
dialog=$(wait_window blobview)
dismiss "$dialog" Return
wait_exit
[[ $EXIT_STATUS == 217 ]] || fail "hot journal: exit status $EXIT_STATUS"
[[ $(cat "$WORK/stderr") == "EDatabaseError: SQLite3Connection1 : $message" ]] ||
    fail "hot journal: $(cat "$WORK/stderr")"

run_export hot.db
[[ $EXPORT_STATUS != 0 ]] && grep -qF "$message" "$WORK/stderr" ||
    fail "export of a hot journal: status $EXPORT_STATUS: $(cat "$WORK/stderr")"
[[ -z $(ls -A "$WORK/out") ]] || fail "export of a hot journal wrote files"

[[ $(sha hot.db) == "$db_sha" && -e hot.db-journal && $(sha hot.db-journal) == "$journal_sha" ]] ||
    fail "the database or its journal changed"
# The advice holds: sqlite3 rolls the journal back, and the database is as it was.
sqlite3 hot.db "SELECT count(*) FROM tblImageData" >/dev/null
[[ $(sha hot.db) == "$original" && ! -e hot.db-journal ]] || fail "sqlite3 did not recover it"
echo "ok"
