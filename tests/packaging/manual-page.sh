#!/bin/sh
# A program's manual page formats without a warning and names every option the
# program's own usage text names, so a new option cannot ship undocumented.
# Usage: manual-page.sh PAGE PROGRAM
page=$1 program=$2
if ! command -v groff >/dev/null; then
    [ -n "$CI" ] && { echo "groff is missing on CI" >&2; exit 1; }
    echo "groff is not installed" >&2
    exit 77
fi
warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "$page: groff warns:" >&2; echo "$warnings" >&2; exit 1; }
# The usage text goes to stdout or stderr, with any exit status, as each program prefers.
options=$("$program" --help 2>&1 | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || { echo "$program --help names no option" >&2; exit 1; }
missing=0
for option in $options; do
    # In the page's source every hyphen of an option is written \-.
    escaped=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
    grep -q -- "$escaped" "$page" || { echo "$page does not describe $option" >&2; missing=1; }
done
[ $missing -eq 0 ] || exit 1
echo "$page formats cleanly and describes" $options
