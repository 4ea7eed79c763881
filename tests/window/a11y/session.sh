# Sourced by the screen-reader checks: a private X server and D-Bus session
# with the AT-SPI accessibility bus, in which the script runs again.
#   a11y_require TOOL...   skips (fails under CI=1) when a tool is missing
#   a11y_enter_session "$0" "$@"   runs the script again inside the session
#   a11y_start_bus         starts the accessibility bus (before any client)
#   a11y_spawn CMD...      runs CMD in the background, stopped at exit
#   fail MESSAGE           fails, showing $out/client.log when there is one

a11y_skip() {
    # On CI every tool is installed by scripts/deps: a missing one is a fault.
    if [[ -n ${CI:-} ]]; then
        echo "FAIL: $* (CI is set)" >&2
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

a11y_require() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || a11y_skip "$tool is missing (scripts/deps installs it)"
    done
    [[ -x /usr/libexec/at-spi-bus-launcher ]] || a11y_skip "at-spi2-core is missing (scripts/deps installs it)"
}

a11y_enter_session() {
    if [[ -z ${INSIDE_A11Y_SESSION:-} ]]; then
        INSIDE_A11Y_SESSION=1 exec dbus-run-session -- \
            xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "$@"
    fi
}

fail() {
    echo "FAIL: $*" >&2
    [[ -s ${out:-}/client.log ]] && { echo "--- client output:"; cat "$out/client.log"; } >&2
    exit 1
}

a11y_pids=()
a11y_spawn() {
    "$@" &
    a11y_pids+=($!)
}
a11y_cleanup() {
    local p
    for p in "${a11y_pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
}
trap a11y_cleanup EXIT

a11y_start_bus() {
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null ||
        fail "the accessibility bus did not start"
}
