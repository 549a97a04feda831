#!/usr/bin/env bash
# A database without the table asked for, given on the command line (as the desktop's "Open
# with" gives it) or opened from the window: the one column holding pictures opens at once;
# several give the chooser of table and column; nothing found gives the start-up error dialog.
# Databases written by GDAL (MBTiles, GeoPackage tiles and features) land on their pictures.
# Arguments: BLOBVIEW WORKDIR BLOBVIEW-IMPORT
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/pixels.sh"
mkdir -p "$WORK/cwd"
cd "$WORK"

for c in red yellow lime; do convert -size 64x48 "xc:$c" "$c.png"; done
sqlite3 one.db "CREATE TABLE photos (id INTEGER PRIMARY KEY, note TEXT, img BLOB);
INSERT INTO photos VALUES (1, 'a', readfile('yellow.png'));"
# The INTEGER column holds picture bytes too, but the viewer shows no picture of it.
sqlite3 several.db "CREATE TABLE photos (id INTEGER PRIMARY KEY, img BLOB);
INSERT INTO photos VALUES (1, readfile('red.png'));
CREATE TABLE thumbs (id INTEGER PRIMARY KEY, n INTEGER, t BLOB);
INSERT INTO thumbs VALUES (1, readfile('red.png'), readfile('lime.png'));"

# GDAL's own files: tiles of a solid picture spread over the world.
convert -size 512x512 xc:red -type TrueColor PNG24:world.png
georef=(-a_srs EPSG:3857 -a_ullr -20037508 20037508 20037508 -20037508)
gdal_translate -q -of MBTiles -co TILE_FORMAT=PNG "${georef[@]}" world.png map.mbtiles ||
    fail "gdal_translate could not write the MBTiles"
convert -size 512x512 xc:lime -type TrueColor PNG24:lime512.png
gdal_translate -q -of GPKG -co TILE_FORMAT=PNG -co RASTER_TABLE=reds "${georef[@]}" world.png tiles.gpkg ||
    fail "gdal_translate could not write the GeoPackage"
gdal_translate -q -of GPKG -co TILE_FORMAT=PNG -co APPEND_SUBDATASET=YES -co RASTER_TABLE=limes "${georef[@]}" \
    lime512.png tiles.gpkg || fail "gdal_translate could not add the second tile table"
cat >places.geojson <<'JSON'
{"type": "FeatureCollection", "features": [
 {"type": "Feature", "properties": {"name": "a"}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]}
JSON
ogr2ogr -f GPKG places.gpkg places.geojson || fail "ogr2ogr could not write the GeoPackage"
declare -A before
for db in one.db several.db map.mbtiles tiles.gpkg places.gpkg; do before[$db]=$(sha "$db"); done

# shows ARGS... COLOUR [KEYS]: starts the viewer on ARGS; KEYS (if any) answer the chooser;
# the view shows COLOUR, and the run ends cleanly.
shows() {
    local colour=$1 keys=$2
    shift 2
    start_blobview "$@"
    if [[ -n $keys ]]; then
        local chooser
        chooser=$(wait_window "Choose the pictures")
        screenshot "$WORK/chooser.png"
        # shellcheck disable=SC2086
        press "$chooser" $keys
        wait_gone "$chooser" "$keys"
    fi
    local win
    win=$(wait_window Form1)
    wait_colour "$win" "$colour"
    close_cleanly "$win" "$*"
}

start_display
# The pictures of the one column at once (the title as ever), the chooser's first and second.
shows 255,255,0 "" "$WORK/one.db"
shows 255,0,0 Return "$WORK/several.db"
shows 0,255,0 "Down Return" "$WORK/several.db"
shows 255,0,0 "" "$WORK/map.mbtiles"
shows 255,0,0 Return "$WORK/tiles.gpkg"
shows 0,255,0 "Down Return" "$WORK/tiles.gpkg"
# --table that is not there is a table asked for too.
shows 255,0,0 Return --table nosuch "$WORK/several.db"

# Cancel in the chooser, and a GeoPackage of features only: the start-up error as ever.
for entry in "several.db|Escape" "places.gpkg|"; do
    IFS='|' read -r db keys <<<"$entry"
    start_blobview "$WORK/$db"
    if [[ -n $keys ]]; then
        chooser=$(wait_window "Choose the pictures")
        dismiss "$chooser" "$keys"
    fi
    dialog=$(wait_window blobview)
    dismiss "$dialog" Return
    wait_exit
    [[ $EXIT_STATUS == 217 ]] || fail "$db: exit status $EXIT_STATUS, expected 217"
    [[ $(head -1 "$WORK/stderr") == "EDatabaseError: no such table: tblImageData" ]] ||
        fail "$db: $(cat "$WORK/stderr")"
done

# From the window: Ctrl+O on a database with several, then one.
five_colours_database "$3" "$WORK/five.db"
start_blobview "$WORK/five.db"
win=$(wait_window Form1)
wait_colour "$win" 50,215,20
press "$win" ctrl+o
dialog=$(wait_window "Open database")
focus "$dialog"
xdotool type --delay 5 "$WORK/several.db"
dismiss "$dialog" Return
chooser=$(wait_window "Choose the pictures")
press "$chooser" Down Return
wait_gone "$chooser" "Down Return"
wait_colour "$win" 0,255,0
close_cleanly "$win" "Ctrl+O"

for db in "${!before[@]}"; do [[ $(sha "$db") == "${before[$db]}" ]] || fail "$db was written"; done
echo ok
