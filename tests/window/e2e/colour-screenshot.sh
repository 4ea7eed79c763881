#!/usr/bin/env bash
# End to end: starts a scripted server and the real vorn-client under Xvfb,
# types the server's address into the window, clicks Connect, and checks a
# screenshot: the server's coloured lines must show in the pane in the colours
# of the escape-sequence table.
# Usage: colour-screenshot.sh <vorn-client> <output-dir>
set -uo pipefail
client=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
# What the client keeps between runs goes to the output folder, never the real home.
export XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data"

for tool in xvfb-run xdotool import convert python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/deps installs it)"; exit 77; }
done

if [[ -z ${INSIDE_XVFB:-} ]]; then
    INSIDE_XVFB=1 exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb
# In a sanitizer build: libxkbcommon-x11 hands strndup() atom names that are
# not NUL-terminated within their buffer, which strict string checks report
# while the X connection is set up. Not our code, so not checked here.
[[ -n ${ASAN_OPTIONS:-} ]] && export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fail() { echo "FAIL: $*" >&2; [[ -s $out/client.log ]] && { echo "--- client output:"; cat "$out/client.log"; } >&2; exit 1; }

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT

# The server prints its port once it listens; read waits for that line.
exec 3< <(exec python3 "$here/colour_server.py")
pids+=($!)
read -r -t 30 port <&3 || fail "the scripted server did not start"

"$client" >"$out/client.log" 2>&1 &
pids+=($!)
windows=$(timeout 60 xdotool search --sync --onlyvisible --name 'VORN Client') || fail "no client window within 60 s"
window=${windows%%$'\n'*}
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
[[ $WIDTH == 683 && $HEIGHT == 542 ]] || fail "client area is ${WIDTH}x${HEIGHT}, not 683x542"

# No window manager here: give the window the keyboard directly. The focus
# starts in the server box; Tab moves to the port box.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+a type --delay 20 "127.0.0.1"
xdotool key Tab ctrl+a type --delay 20 "$port"
# Click Connect (352, 8, 75 x 25 in the window).
xdotool mousemove --window "$window" 389 20 click 1

# Screenshot the pane until the colours show (or the deadline passes).
pane="660x451+$X+$((Y + 72))"
declare -A colours=(
    [red]='#FF0000' [green]='#008000' [yellow]='#FFFF00' [blue]='#0000FF'
    [purple]='#800080' [aqua]='#00FFFF' [white]='#FFFFFF'
)
deadline=$((SECONDS + 60))
while :; do
    import -window root "$out/screen.png" 2>/dev/null || fail "cannot take a screenshot"
    convert "$out/screen.png" -crop "$pane" +repage -depth 8 txt:- >"$out/pane.txt"
    missing=()
    for name in "${!colours[@]}"; do
        count=$(grep -c " ${colours[$name]} " "$out/pane.txt")
        ((count >= 50)) || missing+=("$name ${colours[$name]} ($count pixels)")
    done
    ((${#missing[@]} == 0)) && break
    ((SECONDS < deadline)) || fail "colours missing from the pane: ${missing[*]} (see $out/screen.png)"
done
# Cut out the window for a look.
convert "$out/screen.png" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$out/window.png"
echo "PASS: every colour of the table shows in the pane (screenshot: $out/window.png)"
