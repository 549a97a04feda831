#!/usr/bin/env bash
# A database name is the file's name exactly as written, also where SQLite would read it as a
# URI ("file:" with "?" options, "#" fragments, "%" escapes, "file:///" paths) or as a database
# in memory (":memory:"). Where the URI would name another file, a decoy database is put there.
# --list, the viewer and blobview-export each open the file, make nothing and change nothing.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/pixels.sh"
EXPORT=$(dirname "$3")/../export/blobview-export
[[ -x $EXPORT ]] || fail "no blobview-export beside $3"

convert -size 64x48 xc:red "$WORK/red.png"
sqlite3 "$WORK/pics.mjf" "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData BLOB);
INSERT INTO tblImageData VALUES (1, 0, readfile('$WORK/red.png'));" || fail "could not write the fixture"

# name | the file the name means as a URI (a decoy is put there), if any
decoy=$WORK/decoy/pics.mjf
cases=(
    "file:pics.mjf|"
    "file:pics.mjf|pics.mjf"
    "file:p%69cs.mjf|pics.mjf"
    "file:pics.mjf?mode=ro&cache=shared|pics.mjf"
    "file:pics.mjf?mode=memory|"
    "file:pics#1.mjf|pics"
    "file://$decoy|$decoy"
    "file:///$decoy|$decoy"
    ":memory:|"
    "pics?.mjf#1|"
)

# Every file under $WORK/cwd and $WORK/decoy with its checksum.
files() { (cd "$WORK" && find cwd decoy -type f -print0 | sort -z | xargs -0 sha256sum); }

start_display
for entry in "${cases[@]}"; do
    IFS='|' read -r name meant <<<"$entry"
    rm -rf "$WORK/cwd" "$WORK/decoy"
    mkdir -p "$WORK/cwd" "$WORK/decoy" "$(dirname "$WORK/cwd/$name")"
    cp "$WORK/pics.mjf" "$WORK/cwd/$name"
    if [[ -n $meant ]]; then
        [[ $meant == /* ]] || meant=$WORK/cwd/$meant
        sqlite3 "$meant" "CREATE TABLE decoy (x)"
    fi
    before=$(files)

    status=0
    (cd "$WORK/cwd" && exec env -u DISPLAY "$BLOBVIEW" --list "$name" >"$WORK/stdout" 2>"$WORK/stderr") ||
        status=$?
    [[ $status == 0 ]] || fail "--list $name: status $status: $(cat "$WORK/stderr")"
    grep -qx "table tblImageData" "$WORK/stdout" && ! grep -qx "table decoy" "$WORK/stdout" ||
        fail "--list $name listed another database: $(cat "$WORK/stdout")"

    start_blobview "$name"
    win=$(wait_window Form1)
    wait_colour "$win" "255,0,0"
    close_cleanly "$win" "blobview $name"

    rm -rf "$WORK/out" && mkdir "$WORK/out"
    status=0
    (cd "$WORK/cwd" && exec "$EXPORT" "$name" "$WORK/out" >"$WORK/stdout" 2>"$WORK/stderr") ||
        status=$?
    [[ $status == 0 ]] || fail "export $name: status $status: $(cat "$WORK/stderr")"
    cmp -s "$WORK/out/1.png" "$WORK/red.png" || fail "export $name did not write the picture"

    [[ $(files) == "$before" ]] || fail "$name: files were made or changed: $(diff <(echo "$before") <(files))"
done
echo "ok"
