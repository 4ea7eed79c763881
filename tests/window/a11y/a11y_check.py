# What a screen reader meets in the live client, through AT-SPI: the window's
# tree with every control named, the focus moving with the keyboard alone,
# the status bar naming the connection, and the server's text in the "Output"
# terminal, told as it arrives and readable line by line.
#
# Usage: a11y_check.py <server-port> <X window id>
# Run by a11y-check.sh, inside its D-Bus session and X server, with the
# client already started. Every wait has a deadline; nothing sleeps to
# synchronise.
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

DEADLINE = 60  # seconds, for each thing awaited
GREETING = "Welcome to the test hall.\nExits: north, south.\n> "
AFTER_LOOK = GREETING + "You see a test hall.\n> "

port, window = sys.argv[1], sys.argv[2]


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def wait_for(what, condition):
    """Runs the AT-SPI event loop until condition() holds or the deadline passes."""
    if condition():
        return
    end = time.monotonic() + DEADLINE
    met = [False]

    def poll():
        if condition():
            met[0] = True
        elif time.monotonic() < end:
            return True
        pyatspi.Registry.stop()
        return False

    GLib.timeout_add(20, poll)
    pyatspi.Registry.start(gil=False)
    check(met[0], f"timed out after {DEADLINE} s waiting for {what}")


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def descendants(accessible):
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield child
            yield from descendants(child)


def find_application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "VORN Client":
                return app
        except Exception:  # an application that went away meanwhile
            continue
    return None


# --- Events, as a screen reader hears them ------------------------------------

events = []  # (type, role, name, detail1, any_data)


def on_event(event):
    try:
        role, name = event.source.getRole(), event.source.name
    except Exception:
        return
    events.append((event.type, role, name, event.detail1, event.any_data))


def focused(role, name):
    return any(t.startswith("object:state-changed:focused") and r == role and n == name and d == 1
               for t, r, n, d, _ in events)


def inserted_into(role):
    return "".join(str(data) for t, r, _, _, data in events
                   if t.startswith("object:text-changed:insert") and r == role)


def renamed(role, name):
    return any(t.startswith("object:property-change:accessible-name") and r == role and n == name
               for t, r, n, _, _ in events)


def main():
    # --- The tree --------------------------------------------------------------------

    found = []

    def joined():
        app = find_application()
        if app is not None:
            found.append(app)
        return bool(found)

    wait_for("the client to join the accessibility bus", joined)
    app = found[0]
    frames = [c for c in descendants(app) if c.getRole() == pyatspi.ROLE_FRAME]
    check(len(frames) == 1 and frames[0].name.endswith("VORN Client v0.3"),
          f"one frame titled with the version, not {[f.name for f in frames]}")
    frame = frames[0]

    tree = list(descendants(frame))
    named = {(a.getRole(), a.name): a for a in tree}
    expected = [
        (pyatspi.ROLE_TEXT, "Server"),
        (pyatspi.ROLE_SPIN_BUTTON, "Port"),
        (pyatspi.ROLE_PUSH_BUTTON, "Connect"),
        (pyatspi.ROLE_PUSH_BUTTON, "Disconnect"),
        (pyatspi.ROLE_TERMINAL, "Output"),
        (pyatspi.ROLE_TEXT, "Command"),
        (pyatspi.ROLE_CHECK_BOX, "Ignore Ansi escape codes"),
    ]
    for role, name in expected:
        check((role, name) in named, f"no {pyatspi.Role(role)} named {name!r} in the window: {sorted(named)}")
        check(named[(role, name)].description, f"{name!r} has no description")
    for accessible in tree:
        if accessible.getState().contains(pyatspi.STATE_FOCUSABLE):
            check(accessible.name, f"a focusable {accessible.getRoleName()} has no name")
    statuses = [a for a in tree if a.getRole() == pyatspi.ROLE_STATUS_BAR]
    check(len(statuses) == 1, "one status bar")
    status = statuses[0]
    output = named[(pyatspi.ROLE_TERMINAL, "Output")]
    output_text = output.queryText()
    print(f"tree: {len(tree)} objects, every control named")

    # The focus listener goes last: once a focus event arrives, the client has
    # taken in every registration before it too.
    pyatspi.Registry.registerEventListener(on_event, "object:text-changed:insert",
                                           "object:property-change:accessible-name")
    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused")

    # --- A keyboard-only session -------------------------------------------------------

    # No window manager here: the window is given the keyboard directly. The
    # focus starts in the server box.
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "--clearmodifiers", "ctrl+a")
    xdotool("type", "--delay", "20", "127.0.0.1")
    xdotool("key", "Tab")
    wait_for("the port box to take the focus", lambda: focused(pyatspi.ROLE_SPIN_BUTTON, "Port"))
    xdotool("key", "ctrl+a")
    xdotool("type", "--delay", "20", port)
    xdotool("key", "alt+c")

    wait_for("the server's greeting in Output",
             lambda: output_text.getText(0, -1) == GREETING and inserted_into(pyatspi.ROLE_TERMINAL) == GREETING)
    print("the greeting was told as inserted text and reads back whole")
    wait_for("the status bar to read Connect", lambda: status.name == "Connect" and renamed(pyatspi.ROLE_STATUS_BAR, "Connect"))
    print("the status bar told its new name: Connect")
    wait_for("received text to take the focus to Output", lambda: focused(pyatspi.ROLE_TERMINAL, "Output"))

    # Ctrl+Tab leaves the pane for the command box; a command's answer is told too.
    xdotool("key", "ctrl+Tab")
    wait_for("Ctrl+Tab to take the focus to the command box", lambda: focused(pyatspi.ROLE_TEXT, "Command"))
    xdotool("type", "--delay", "20", "look")
    xdotool("key", "Return")
    wait_for("the answer to look in Output",
             lambda: output_text.getText(0, -1) == AFTER_LOOK and inserted_into(pyatspi.ROLE_TERMINAL) == AFTER_LOOK)
    print("the answer to a command was told as it came")

    # --- Reading the pane as a reader reviews it -----------------------------------------

    count = output_text.characterCount
    check(count == len(AFTER_LOOK), f"{count} characters, not {len(AFTER_LOOK)}")
    check(output_text.caretOffset == count, f"caret at {output_text.caretOffset}, not at the end {count}")
    lines = []
    offset = 0
    while offset < count:
        line, start, end = output_text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        check(start == offset and end > start, f"line at {offset} runs {start}..{end}")
        lines.append(line)
        offset = end
    check(lines == ["Welcome to the test hall.\n", "Exits: north, south.\n", "> You see a test hall.\n", "> "],
          f"lines {lines}")
    word, start, end = output_text.getTextAtOffset(11, pyatspi.TEXT_BOUNDARY_WORD_START)
    check((word, start, end) == ("the", 11, 14), f"word at 11: {(word, start, end)}")
    print("PASS: the window reads right through AT-SPI:", " | ".join(l.rstrip("\n") for l in lines))


try:
    main()
except CheckFailed as failure:
    print(f"FAIL: {failure}", file=sys.stderr)
    sys.exit(1)
