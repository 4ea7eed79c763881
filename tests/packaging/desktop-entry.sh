#!/bin/sh
# The desktop entry passes desktop-file-validate and registers the client for
# telnet:// and telnets:// links, handing the link over on the command line.
# Usage: desktop-entry.sh ENTRY
entry=$1
if ! command -v desktop-file-validate >/dev/null; then
    [ -n "$CI" ] && { echo "desktop-file-validate is missing on CI" >&2; exit 1; }
    echo "desktop-file-validate is not installed" >&2
    exit 77
fi
desktop-file-validate "$entry" || exit 1
grep -qx 'Exec=vorn-client %u' "$entry" || { echo "Exec does not pass the link (%u)" >&2; exit 1; }
for scheme in telnet telnets; do
    grep -q "^MimeType=.*x-scheme-handler/$scheme;" "$entry" ||
        { echo "not registered for $scheme:// links" >&2; exit 1; }
done
echo "desktop entry valid, registered for telnet:// and telnets://"
