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
for type in application/vnd.sqlite3 application/x-sqlite3; do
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
