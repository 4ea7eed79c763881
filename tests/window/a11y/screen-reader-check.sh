#!/usr/bin/env bash
# The real screen reader: Orca, headless under Xvfb with a window manager, a
# private D-Bus session, the AT-SPI bus and speech-dispatcher (speaking
# through espeak-ng into a null sound device), against the real vorn-client
# and the bundled demo server. screen_reader_session.py plays a blind
# player's session with xdotool and checks what Orca recorded as spoken in
# its debug log.
# Usage: screen-reader-check.sh <vorn-client> <vorn-demo-server> <output-dir>
set -uo pipefail
client=$1 server=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
python=/usr/bin/python3   # Debian's, which has pyatspi and speechd

. "$here/session.sh"
a11y_require xvfb-run xauth dbus-run-session dbus-send xdotool script openbox speech-dispatcher "$python"
[[ -x /usr/bin/orca ]] || a11y_skip "orca is missing (scripts/deps installs it)"
[[ -x /usr/lib/speech-dispatcher-modules/sd_espeak-ng ]] ||
    a11y_skip "speech-dispatcher-espeak-ng is missing (scripts/deps installs it)"
"$python" -c 'import pyatspi, speechd, gi; gi.require_version("Wnck", "3.0")' 2>/dev/null ||
    a11y_skip "python3-pyatspi, python3-speechd or gir1.2-wnck-3.0 is missing (scripts/deps installs them)"
a11y_enter_session "$0" "$@"

# A home of its own: Orca and speech-dispatcher start from their defaults and
# write nothing into the user's. The runtime folder is short, for the
# speech-dispatcher socket's path.
rm -rf "$out/home" "$out/orca.log" "$out/orca.pid"
export HOME=$out/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
XDG_RUNTIME_DIR=$(mktemp -d /tmp/vorn-sr.XXXXXX) || fail "no runtime folder"
export XDG_RUNTIME_DIR
mkdir -p "$XDG_CONFIG_HOME/speech-dispatcher"
# No sound card here: espeak-ng speaks through libao into its null device.
echo "default_driver=null" >"$HOME/.libao"
# Its log (level 5) names each client and the text each sent, which shows
# what the client itself said in the background.
rm -rf "$out/speechd"
mkdir -p "$out/speechd"
cat >"$XDG_CONFIG_HOME/speech-dispatcher/speechd.conf" <<CONF
AudioOutputMethod "libao"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
LogLevel 5
LogDir "$out/speechd"
CONF

script_pid=
stop_all() {
    # Orca ignores SIGTERM once its bus is gone: stopped first, by its pid
    # (which the session found).
    local orca_pid
    orca_pid=$(cat "$out/orca.pid" 2>/dev/null) || orca_pid=$(pgrep -P "$script_pid" | head -n 1)
    if [[ -n $orca_pid ]]; then
        kill "$orca_pid" 2>/dev/null
        timeout 30 tail --pid="$orca_pid" -f /dev/null || kill -KILL "$orca_pid" 2>/dev/null
    fi
    local speechd
    speechd=$(cat "$XDG_RUNTIME_DIR/speech-dispatcher/pid/speech-dispatcher.pid" 2>/dev/null) && kill "$speechd" 2>/dev/null
    a11y_cleanup
    rm -rf "$XDG_RUNTIME_DIR"
}
trap stop_all EXIT

a11y_start_bus
a11y_spawn openbox --sm-disable >"$out/openbox.log" 2>&1

# The demo server on a free port; it names the port once it listens.
exec 3< <(exec "$server" --host 127.0.0.1 --port 0 2>&1)
a11y_pids+=($!)
read -r -t 30 listening <&3 || fail "the demo server did not start"
port=${listening##*:}
[[ $port =~ ^[0-9]+$ ]] || fail "the demo server said: $listening"

# Orca writes its debug log to a terminal, line by line, which script copies
# into the file as it comes. Started through python3, so that its process is
# not named orca: Orca refuses to start while another process of that name
# runs (another check of the same user, say).
a11y_spawn script -qfc "$python /usr/bin/orca --debug-file=/dev/stdout" "$out/orca.log" </dev/null >/dev/null 2>&1
script_pid=${a11y_pids[-1]}

# In a sanitizer build: see a11y-check.sh.
[[ -n ${ASAN_OPTIONS:-} ]] && export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"

timeout 300 "$python" "$here/screen_reader_session.py" --log "$out/orca.log" --client "$client" \
    --client-log "$out/client.log" --port "$port" --orca-parent "$script_pid" --pid-file "$out/orca.pid" \
    --speechd-log "$out/speechd/speech-dispatcher.log"
[[ $? -eq 0 ]] || fail "the screen-reader session failed (above; Orca's log: $out/orca.log)"
