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
# What the client keeps between runs goes to the output folder, never the real home.
export XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data"
# Debian's Python, which has pyatspi (another python3 may come first in PATH).
python=/usr/bin/python3

. "$here/session.sh"
a11y_require xvfb-run xauth dbus-run-session dbus-send xdotool "$python"
"$python" -c 'import pyatspi' 2>/dev/null || a11y_skip "python3-pyatspi is missing (scripts/deps installs it)"
a11y_enter_session "$0" "$@"
a11y_start_bus

# The server prints its port once it listens; read waits for that line.
exec 3< <(exec "$python" "$here/a11y_server.py")
a11y_pids+=($!)
read -r -t 30 port <&3 || fail "the scripted server did not start"

# In a sanitizer build: libxkbcommon-x11 hands strndup() atom names that are
# not NUL-terminated within their buffer, which strict string checks report
# while the X connection is set up. Not our code, so not checked here.
[[ -n ${ASAN_OPTIONS:-} ]] && export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
# Qt turns accessibility on when a screen reader says it runs; here nothing
# says so, so it is asked to be on.
a11y_spawn env QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$client" >"$out/client.log" 2>&1
windows=$(timeout 60 xdotool search --sync --onlyvisible --name 'VORN Client') || fail "no client window within 60 s"
window=${windows%%$'\n'*}

timeout 300 "$python" "$here/a11y_check.py" "$port" "$window" || fail "the screen-reader check failed (above)"
