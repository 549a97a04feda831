#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that everything a desktop needs is there
# and works from there: both programs, the desktop entry, every icon size, the manual pages.
# Usage: test_install.sh BUILD_DIR WORK_DIR ICON_SIZE...
set -euo pipefail
build=$1
work=$2
shift 2
rm -rf "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work.log" 2>&1 || {
    cat "$work.log" >&2
    echo "FAIL: cmake --install failed" >&2
    exit 1
}

failed=0
expect() {
    if [[ ! -s $prefix/$1 ]]; then
        echo "FAIL: $1 was not installed" >&2
        failed=1
    fi
}
expect bin/blobview
expect bin/blobview-import
expect bin/blobview-export
expect share/applications/blobview.desktop
expect share/mime/packages/blobview.xml
expect share/man/man1/blobview.1
expect share/man/man1/blobview-import.1
expect share/man/man1/blobview-export.1
for size in "$@"; do
    icon="share/icons/hicolor/${size}x${size}/apps/blobview.png"
    expect "$icon"
    if [[ -s $prefix/$icon ]]; then
        actual=$(identify -format '%wx%h' "$prefix/$icon" 2>/dev/null || echo unreadable)
        if [[ $actual != "${size}x${size}" ]]; then
            echo "FAIL: $icon is $actual" >&2
            failed=1
        fi
    fi
done

desktop-file-validate "$prefix/share/applications/blobview.desktop" || failed=1
# File managers offer it for SQLite files and hand it the one file chosen.
entry="$prefix/share/applications/blobview.desktop"
for type in application/vnd.sqlite3 application/x-sqlite3 application/geopackage+sqlite3 \
    application/x-mbtiles; do
    if ! grep -q "^MimeType=\(.*;\)\?$type;" "$entry"; then
        echo "FAIL: the desktop entry does not declare $type" >&2
        failed=1
    fi
done
if ! grep -qx 'Exec=blobview -- %f' "$entry"; then
    echo "FAIL: the desktop entry does not take one file: $(grep ^Exec= "$entry")" >&2
    failed=1
fi

for page in blobview blobview-import blobview-export; do
    warnings=$(groff -man -ww -z "$prefix/share/man/man1/$page.1" 2>&1)
    if [[ -n $warnings ]]; then
        echo "FAIL: the manual page $page.1 has roff warnings: $warnings" >&2
        failed=1
    fi
done

# Each page points to the other two programs.
for page in blobview blobview-import blobview-export; do
    see_also=$(sed -n '/^\.SH SEE ALSO/,$p' "$prefix/share/man/man1/$page.1" | sed 's/\\-/-/g')
    for other in blobview blobview-import blobview-export; do
        if [[ $other != "$page" ]] && ! grep -q "^\.BR $other (1)" <<<"$see_also"; then
            echo "FAIL: the manual page $page.1 does not name $other under SEE ALSO" >&2
            failed=1
        fi
    done
done

# The desktop's MIME database with ours installed names the files GDAL writes by the types the
# entry declares, by their names and by their contents.
mime="$work/mime/mime"
mkdir -p "$mime/packages" "$work/files"
cp /usr/share/mime/packages/freedesktop.org.xml "$prefix/share/mime/packages/blobview.xml" "$mime/packages/"
update-mime-database "$mime" >/dev/null 2>&1 || { echo "FAIL: update-mime-database" >&2; failed=1; }
convert -size 256x256 xc:red -type TrueColor "PNG24:$work/files/red.png"
georef=(-a_srs EPSG:3857 -a_ullr -20037508 20037508 20037508 -20037508)
gdal_translate -q -of MBTiles "${georef[@]}" "$work/files/red.png" "$work/files/map.mbtiles"
gdal_translate -q -of GPKG "${georef[@]}" "$work/files/red.png" "$work/files/tiles.gpkg"
cp "$work/files/tiles.gpkg" "$work/files/tiles-without-extension"
for entry in map.mbtiles:application/x-mbtiles tiles.gpkg:application/geopackage+sqlite3 \
    tiles-without-extension:application/geopackage+sqlite3; do
    file=${entry%%:*} type=${entry#*:}
    found=$(XDG_DATA_DIRS="$work/mime" XDG_DATA_HOME="$work/none" \
        gio info -a standard::content-type "$work/files/$file" | sed -n 's/.*content-type: //p')
    if [[ $found != "$type" ]]; then
        echo "FAIL: $file is taken for $found, not $type" >&2
        failed=1
    fi
done

# The installed programs run from there (both answer --help without a display).
for program in blobview blobview-import blobview-export; do
    if ! "$prefix/bin/$program" --help | grep -q "Usage: $program"; then
        echo "FAIL: the installed $program does not answer --help" >&2
        failed=1
    fi
done

if ((failed)); then
    exit 1
fi
echo "installed and checked: $(cd "$prefix" && find . -type f | wc -l) files"
