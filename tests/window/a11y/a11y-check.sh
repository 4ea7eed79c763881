#!/usr/bin/env bash
# Screen-reader check: the real vorn-client under Xvfb, with a D-Bus session
# and the AT-SPI accessibility bus, against a scripted server. A keyboard-only
# session is driven with xdotool while a pyatspi script (a stand-in for a
# screen reader such as Orca) walks the live window's accessible tree, listens
# to its events and reads the terminal pane's text.
# Usage: a11y-check.sh <vorn-client> <output-dir>
set -uo pipefail
client=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
# Debian's Python, which has pyatspi (another python3 may come first in PATH).
python=/usr/bin/python3

skip() { echo "SKIP: $*"; exit 77; }
for tool in xvfb-run xauth dbus-run-session dbus-send xdotool "$python"; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/deps installs it)"
done
"$python" -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is missing (scripts/deps installs it)"
[[ -x /usr/libexec/at-spi-bus-launcher ]] || skip "at-spi2-core is missing (scripts/deps installs it)"

# A private session bus and X server of our own; the accessibility bus is
# started on demand by the session bus.
if [[ -z ${INSIDE_A11Y_SESSION:-} ]]; then
    INSIDE_A11Y_SESSION=1 exec dbus-run-session -- \
        xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "$0" "$@"
fi

fail() {
    echo "FAIL: $*" >&2
    [[ -s $out/client.log ]] && { echo "--- client output:"; cat "$out/client.log"; } >&2
    exit 1
}

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT

# The accessibility bus first, so that the client finds it as it starts.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null ||
    fail "the accessibility bus did not start"

# The server prints its port once it listens; read waits for that line.
exec 3< <(exec "$python" "$here/a11y_server.py")
pids+=($!)
read -r -t 30 port <&3 || fail "the scripted server did not start"

# In a sanitizer build: libxkbcommon-x11 hands strndup() atom names that are
# not NUL-terminated within their buffer, which strict string checks report
# while the X connection is set up. Not our code, so not checked here.
[[ -n ${ASAN_OPTIONS:-} ]] && export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
# Qt turns accessibility on when a screen reader says it runs; here nothing
# says so, so it is asked to be on.
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$client" >"$out/client.log" 2>&1 &
pids+=($!)
windows=$(timeout 60 xdotool search --sync --onlyvisible --name 'VORN Client') || fail "no client window within 60 s"
window=${windows%%$'\n'*}

timeout 300 "$python" "$here/a11y_check.py" "$port" "$window" || fail "the screen-reader check failed (above)"
