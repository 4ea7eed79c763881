# A blind player's session with Orca, played with xdotool against the real
# vorn-client and the demo server, checked against what Orca recorded as
# spoken in its debug log ("SPEECH OUTPUT: '...'" entries).
#
# Run by screen-reader-check.sh inside its X server and D-Bus session, with
# Orca starting under `script`. Every wait has a deadline and watches Orca's
# log or the server; nothing sleeps to synchronise.
import argparse
import collections
import os
import re
import socket
import subprocess
import sys
import time

DEADLINE = 60  # seconds, for each thing awaited
FLOOD_DEADLINE = 180
PASSWORD = "Qz7w"
# The flood's lines: cuts of this prose, 57 characters each (demo-server/Flood.cpp).
FLOOD_PROSE = ("Rain drums on the slate roofs of Vorn while the lamplighter hurries "
               "from post to post. Down at the harbour the boats knock together, a "
               "gull cries over the lighthouse, and in the market the last stall is "
               "packed away for the night. ")
FLOOD_KIB = 30
FLOOD_LINES = FLOOD_KIB * 1024 // 64


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def wait_until(what, condition, deadline=DEADLINE):
    """Polls condition() until it holds; fails once the deadline has passed."""
    end = time.monotonic() + deadline
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise CheckFailed(f"timed out after {deadline} s waiting for {what}")
        time.sleep(0.02)  # polling interval, not a synchronisation


# --- Orca's log ------------------------------------------------------------------------

STAMP = re.compile(r"^\d\d:\d\d:\d\d\.\d{6} - ")
SPEECH = "SPEECH OUTPUT: '"
# An utterance ends with its quote and the voice Orca spoke it in.
VOICE = re.compile(r"'(?: voice=\S+)? ?\[?\{[^\n]*$")


class OrcaLog:
    """What Orca spoke, read from its debug log as it grows."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = ""
        self.current = None  # the utterance being read, its lines so far
        self.spoken = []  # (time read, text)
        self.whole = []  # every line, for checks on the whole log

    def _finish(self):
        if self.current is not None:
            body = "\n".join(self.current)
            end = VOICE.search(body)
            self.spoken.append((time.monotonic(), body[:end.start()] if end else body))
            self.current = None

    def read(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        self.offset += len(data)
        text = self.partial + data.decode("utf-8", errors="replace").replace("\r\n", "\n")
        lines = text.split("\n")
        self.partial = lines.pop()
        for line in lines:
            self.whole.append(line)
            stamp = STAMP.match(line)
            if stamp:
                self._finish()
                if line[stamp.end():].startswith(SPEECH):
                    self.current = [line[stamp.end() + len(SPEECH):]]
            elif self.current is not None and line.startswith(" " * 18):
                self.current.append(line[18:])
            else:
                self._finish()

    def mark(self):
        self.read()
        return len(self.spoken)

    def since(self, mark):
        self.read()
        return [text for _, text in self.spoken[mark:]]

    def wait_spoken(self, mark, phrase, deadline=DEADLINE):
        """Waits until an utterance after mark holds phrase; returns its index."""
        def found():
            for i, text in enumerate(self.since(mark)):
                if phrase in normal(text):
                    return mark + i + 1
            return None
        return wait_until(f"Orca to speak {phrase!r}", found, deadline) - 1


def normal(text):
    return " ".join(text.split())


# --- A second player, over a plain socket ---------------------------------------------

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ANSI = re.compile(r"\x1b\[[0-9;]*m")


class Player:
    """Another player in the realm: refuses every option, reads text."""

    def __init__(self, port, name):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        self.text = ""
        self.raw = b""
        self.read_until("know you? ")
        self.send(name)
        self.read_until("Password: ")
        self.send("secret")
        self.read_until("> ")

    def send(self, line):
        self.sock.sendall(line.encode() + b"\r\n")

    def _take(self, data):
        self.raw += data
        out = bytearray()
        i = 0
        raw = self.raw
        while i < len(raw):
            b = raw[i]
            if b != IAC:
                out.append(b)
                i += 1
                continue
            if i + 1 >= len(raw):
                break
            verb = raw[i + 1]
            if verb == IAC:
                out.append(IAC)
                i += 2
            elif verb in (DO, DONT, WILL, WONT):
                if i + 2 >= len(raw):
                    break
                if verb in (DO, WILL):
                    self.sock.sendall(bytes([IAC, WONT if verb == DO else DONT, raw[i + 2]]))
                i += 3
            elif verb == SB:
                end = raw.find(bytes([IAC, SE]), i)
                if end < 0:
                    break
                i = end + 2
            else:
                i += 2
        self.raw = raw[i:]
        self.text += ANSI.sub("", out.decode("utf-8", errors="replace")).replace("\r\n", "\n")

    def read_until(self, marker):
        """Reads until marker has come; returns the text up to and including it."""
        end = time.monotonic() + DEADLINE
        while marker not in self.text:
            check(time.monotonic() < end, f"the second player waited in vain for {marker!r}")
            data = self.sock.recv(4096)
            check(data, "the demo server closed the second player's connection")
            self._take(data)
        at = self.text.index(marker) + len(marker)
        taken, self.text = self.text[:at], self.text[at:]
        return taken


# --- The session -------------------------------------------------------------------------

def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def key(*keys):
    xdotool("key", "--clearmodifiers", *keys)


KEY_DONE = "^^^^^ PROCESS ATSPI_KEY_RELEASED_EVENT"


def typed_at_orcas_pace(log, text):
    """Types text key by key, each once Orca has handled the one before, as a
    player does who listens. Orca judges a key by the control it believes
    focused when it gets to the key: a key it gets to only after the server
    has stopped hiding the command box would be echoed."""
    for character in text:
        done = sum(1 for line in log.whole if line.startswith(KEY_DONE))
        xdotool("type", character)
        wait_until(f"Orca to handle the key {character!r}",
                   lambda: log.read() or sum(1 for line in log.whole if line.startswith(KEY_DONE)) > done)


# --- What the client itself said through speech-dispatcher ------------------------------

class SpeechdLog:
    """The texts one client sent speech-dispatcher, read from its log (level 5):
    a client names itself on its socket ('18:DATA:|SET SELF CLIENT_NAME
    "user:vorn-client:background"') and every line it sends is logged on the
    same socket number."""

    def __init__(self, path, client):
        self.path = path
        self.client = client

    def said(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                lines = f.read().split("\n")
        except FileNotFoundError:
            return []
        sockets = set()
        texts = []
        for line in lines:
            m = re.search(r"speechd:\s+(\d+):DATA:\|(.*)$", line)
            if not m:
                continue
            sock, data = m.group(1), m.group(2)
            if data.upper().startswith("SET SELF CLIENT_NAME") and data.split(":")[1:2] == [self.client]:
                sockets.add(sock)
            elif sock in sockets:
                texts.append(data.rstrip("\r"))
        return texts

    def wait_said(self, phrase, deadline=DEADLINE):
        return wait_until(f"the client to say {phrase!r} through speech-dispatcher",
                          lambda: any(phrase in t for t in self.said()), deadline)


def client_app():
    """The client's application as AT-SPI shows it; None before it is there."""
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "VORN Client":
            return app
    return None


def focused_control():
    """(role name, name) of what has the keyboard focus in the client, read through AT-SPI."""
    import pyatspi
    app = client_app()
    found = app and pyatspi.findDescendant(app, lambda o: o.getState().contains(pyatspi.STATE_FOCUSED))
    return (found.getRoleName(), found.name) if found else None


def pane_text():
    """The output pane's whole text, read through AT-SPI."""
    import pyatspi
    app = client_app()
    pane = app and pyatspi.findDescendant(app, lambda o: o.getRoleName() == "terminal" and o.name == "Output")
    if not pane:
        return ""
    text = pane.queryText()
    return text.getText(0, text.characterCount)


def client_active():
    """Whether the client's window is the active one, read through AT-SPI."""
    import pyatspi
    app = client_app()
    return app is not None and any(app.getChildAtIndex(j).getState().contains(pyatspi.STATE_ACTIVE)
                                   for j in range(app.childCount) if app.getChildAtIndex(j) is not None)


Case = collections.namedtuple("Case", "did must_speak once never")


class Session:
    def __init__(self, args):
        self.args = args
        self.log = OrcaLog(args.log)
        self.port = int(args.port)
        self.client = None
        self.eve = None
        self.window = None  # the client's X window
        self.room_lines = []
        self.results = []  # (what the player did, what Orca spoke, passed)
        self.flood_figures = ""
        self.speechd = SpeechdLog(args.speechd_log, "vorn-client")

    # Each case: what the player does, then what must be spoken after it
    # (in order), what must be spoken exactly once, and what never.
    def play(self, did, action, must_speak, once=(), never=(), deadline=DEADLINE, never_within=()):
        mark = self.log.mark()
        action()
        try:
            at = mark
            for phrase in must_speak:
                at = self.log.wait_spoken(at, phrase, deadline) + 1
            spoken = self.log.since(mark)
            joined = "\n".join(spoken)
            for phrase in once:
                count = joined.count(phrase)
                check(count == 1, f"{phrase!r} spoken {count} times, not once")
            for phrase in never:
                check(not any(normal(t) == phrase or PASSWORD in t for t in spoken),
                      f"{phrase!r} was spoken")
            for phrase in never_within:
                check(not any(phrase in normal(t) for t in spoken), f"{phrase!r} was spoken")
        except CheckFailed as failure:
            spoken = self.log.since(mark)
            self.results.append((did, spoken, False))
            raise CheckFailed(f"{did}: {failure}; Orca spoke {spoken!r}") from None
        self.results.append((did, spoken, True))

    def start(self):
        self.log.read()
        mark = 0
        self.log.wait_spoken(mark, "Screen reader on", DEADLINE)
        self.write_orca_pid()
        # The second player first, who also shows what "look" answers in the
        # square where both start.
        self.eve = Player(self.port, "eve")
        self.eve.send("look")
        reply = self.eve.read_until("> ")
        self.room_lines = [line for line in reply.split("\n") if line.strip() and line != "> "]
        check(len(self.room_lines) >= 3, f"the second player's look: {reply!r}")

        self.write_script()
        env = dict(os.environ, QT_QPA_PLATFORM="xcb")
        with open(self.args.client_log, "w") as out:
            self.client = subprocess.Popen([self.args.client], env=env, stdout=out, stderr=subprocess.STDOUT)
        found = subprocess.run(["timeout", str(DEADLINE), "xdotool", "search", "--sync", "--onlyvisible",
                                "--name", "VORN Client"], capture_output=True, text=True)
        check(found.returncode == 0, "no client window")
        self.window = found.stdout.split()[0]
        xdotool("windowactivate", "--sync", self.window)
        # The focus starts in the server box.
        self.log.wait_spoken(mark, "Host name of the game server")

    def write_script(self):
        """The player's script for the demo server (as the server box names
        it): a trigger that speaks, a gag, a capture into a channel buffer,
        and a silence that a trigger turns on."""
        folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "vorn-client", "scripts")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        with open(os.path.join(folder, f"telnet-localhost-{self.port}.lua"), "w") as f:
            f.write('vorn.trigger([[^Eve says, "Speak for me\\."$]], function() vorn.speak("The script speaks") end)\n'
                    'vorn.gag([[^Eve says, "Secret gossip]])\n'
                    'vorn.trigger([[^Eve says, "Psst]], nil, {capture = "whispers"})\n'
                    'vorn.silence([[^full of fallen leaves]], {group = "hush"})\n'
                    'vorn.enable("hush", false)\n'
                    'vorn.trigger([[^Eve says, "Quiet now\\.]], function() vorn.enable("hush", true) end)\n')

    def write_orca_pid(self):
        """Orca's pid, for stopping it while the bus is still there."""
        pids = [int(self.args.orca_parent)]
        orca = None
        while pids and orca is None:
            pid = pids.pop()
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"/usr/bin/orca" in f.read() and pid != int(self.args.orca_parent):
                        orca = pid
                        break
            except OSError:
                continue
            children = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
            pids.extend(int(c) for c in children)
        check(orca is not None, "Orca's process not found")
        with open(self.args.pid_file, "w") as f:
            f.write(str(orca))

    def typed(self, text):
        typed_at_orcas_pace(self.log, text)

    def to_command_box(self, hidden=False):
        """Ctrl+Tab, then waits as a player does until Orca has said where the focus is."""
        mark = self.log.mark()
        key("ctrl+Tab")
        self.log.wait_spoken(mark, "Send command password text" if hidden else "Send command text")

    def session(self):
        self.play("Tab into the empty output pane",
                  lambda: key("alt+p", "Tab", "Tab"),
                  ["Output, terminal"])
        self.play("Tab back to the server box",
                  lambda: key("alt+p", "shift+Tab"),
                  ["Server: text", "localhost", "Host name of the game server"],
                  never=["localhos", "localhos selected."])
        mark = self.log.mark()
        key("alt+p")
        key("ctrl+a")
        self.typed(str(self.port))
        digits = str(self.port)
        wait_until("Orca to echo the port's digits",
                   lambda: sum(1 for t in self.log.since(mark) if normal(t) in digits and len(normal(t)) == 1)
                   >= len(digits))
        self.play("Ctrl+Tab into the command box the first time",
                  lambda: key("Tab", "Tab", "ctrl+Tab"),
                  ["Output, terminal", "Send command text", "Command for the server"])
        self.play("pressed Connect (Alt+C)",
                  lambda: key("alt+c"),
                  ["Connected", "The demo realm of VORN Client"])
        self.play("gave a name in the command box",
                  lambda: (self.to_command_box(), self.typed("bob"), key("Return")),
                  ["Password:"])
        self.play("typed the password while the server hides echo",
                  lambda: (self.to_command_box(hidden=True), self.typed(PASSWORD), key("Return")),
                  ["Welcome to Vorn, Bob"], never=list(PASSWORD))
        check(not any(PASSWORD in line for line in self.log.whole), "the password is in Orca's log")
        self.play("typed a command (look) in the command box, Enter",
                  lambda: (self.to_command_box(), self.typed("look"), key("Return")),
                  [self.room_lines[-1]], once=self.room_lines)
        self.play("another player spoke while the player idled in the pane",
                  lambda: self.eve.send("say Anyone at the fountain?"),
                  ["Eve says, \"Anyone at the fountain?\""], once=["Anyone at the fountain?"])
        self.play("a trigger's vorn.speak was announced",
                  lambda: self.eve.send("say Speak for me."),
                  ["The script speaks"])
        self.play("a gagged line was not spoken, the next one was",
                  lambda: (self.eve.send("say Secret gossip, do not tell."), self.eve.send("say After the gossip.")),
                  ["Eve says, \"After the gossip.\""], never_within=["Secret gossip"])
        self.play("another player spoke while a command was half-typed",
                  lambda: (self.to_command_box(), self.typed("say wai"), self.eve.send("say The well is dry.")),
                  ["Eve says, \"The well is dry.\""], once=["The well is dry."])
        self.play("sent the half-typed command",
                  lambda: (self.typed("t"), key("Return")),
                  ["You say, \"wait\""])
        self.review()
        self.flood()
        self.read_back()
        self.buffers_and_silence()  # after the find, whose matches its look would add to
        self.background_speech()
        self.play("pressed Disconnect (Alt+D)",
                  lambda: key("alt+d"),
                  ["Disconnected"])

    def review(self):
        """The review keys from the command box: a line said, the focus kept."""
        self.to_command_box()
        self.play("Alt+2 in the command box said the 2nd newest line",
                  lambda: key("alt+2"),
                  ["Eve says, \"The well is dry.\""], never=["Output, terminal"])
        self.play("Alt+1 in the command box said the newest line",
                  lambda: key("alt+1"),
                  ["You say, \"wait\""], never=["Output, terminal"])
        check(focused_control() == ("text", "Command"),
              f"Alt+1 moved the focus: {focused_control()!r} has it")
        # Without a script there is no channel buffer: the one buffer is named.
        mark = self.log.mark()
        self.play("Alt+PageDown named the review buffer",
                  lambda: key("alt+Next"),
                  ["Output,"])
        check(any(re.fullmatch(r"Output, \d+ lines\.?", normal(t)) for t in self.log.since(mark)),
              f"Alt+PageDown did not name the buffer with its lines: {self.log.since(mark)!r}")
        check(focused_control() == ("text", "Command"),
              f"Alt+PageDown moved the focus: {focused_control()!r} has it")
        self.play("Shift+Tab back into the pane", lambda: key("shift+Tab"), ["Output, terminal"])

    def buffers_and_silence(self):
        """A line a script captured, found by stepping to its buffer and read
        from there; then a silenced line, shown in the pane but not spoken,
        in the same chunk as the room line before it, which is."""
        self.play("a line the script captures was spoken",
                  lambda: self.eve.send("say Psst, the key is under the mat."),
                  ["Eve says, \"Psst, the key is under the mat.\""])
        self.to_command_box()
        for did, keys, phrase in (
                ("Alt+PageDown named the captured buffer with its line", "alt+Next", "whispers, 1 line"),
                ("Alt+1 read the captured buffer's line", "alt+1", "Eve says, \"Psst, the key is under the mat.\"")):
            self.play(did, lambda keys=keys: key(keys), [phrase], never=["Output, terminal"])
        check(focused_control() == ("text", "Command"),
              f"the buffer keys moved the focus: {focused_control()!r} has it")
        self.play("Alt+PageUp stepped back to Output", lambda: key("alt+Prior"), ["Output,"])
        self.play("a trigger turned the silence on",
                  lambda: self.eve.send("say Quiet now."),
                  ["Eve says, \"Quiet now.\""])
        silenced = "full of fallen leaves"
        shown_before = pane_text().count(silenced)
        check(shown_before >= 1, "the room's line is not in the pane before")
        self.play("look: the silenced line is not spoken, the room line before it in the same chunk is",
                  lambda: (self.to_command_box(), self.typed("look"), key("Return")),
                  ["The cobbled heart of Vorn.", "Exits:"], never_within=[silenced])
        wait_until("the silenced line in the pane", lambda: pane_text().count(silenced) > shown_before)
        self.results.append(("the silenced line is shown in the pane",
                             [f"{silenced!r} {pane_text().count(silenced)} times, {shown_before} before"], True))
        self.to_command_box()  # where the find left the player

    def background_speech(self):
        """Speech in the background, through the speech-dispatcher Orca uses:
        turned on in the pane's context menu; a line said by the client while
        the window is in the background; nothing said by it while the window
        is active (the screen reader speaks then)."""
        self.play("Shift+Tab back into the pane",
                  lambda: key("shift+Tab"),
                  ["Output, terminal"])
        # The menu pops up with no item chosen, which Orca leaves unsaid: Down
        # chooses the first.
        self.play("the pane's context menu (Menu key, Down)",
                  lambda: key("Menu", "Down"),
                  ["Read back"])
        key("s")  # Speak while in the background
        setting = os.path.join(os.environ["XDG_CONFIG_HOME"], "vorn-client", "speech")

        def turned_on():
            try:
                with open(setting) as f:
                    return f.read() == "background on\n"
            except OSError:
                return False
        wait_until("the choice to be kept", turned_on)
        wait_until("the menu to close", lambda: focused_control() == ("terminal", "Output"))
        xdotool("windowminimize", "--sync", self.window)
        wait_until("the client to be in the background", lambda: not client_active())
        self.eve.send("say Meet me at the gate.")
        self.speechd.wait_said("Eve says, \"Meet me at the gate.\"")
        self.results.append(("in the background: the client said the line", self.speechd.said()[-3:], True))
        xdotool("windowactivate", "--sync", self.window)
        before = len(self.speechd.said())
        self.play("back in the window: Orca speaks a new line",
                  lambda: self.eve.send("say The gate is open."),
                  ["Eve says, \"The gate is open.\""], once=["The gate is open."])
        after = self.speechd.said()[before:]
        check(not any("The gate is open." in t for t in after),
              f"the client spoke over the screen reader: {after!r}")
        self.results.append(("active: the client itself said nothing", after, True))

    def hear_flood_line(self, did, action):
        """Does action, then waits until Orca has read a whole line of the flood
        (as a line at a caret, or as an announcement, which it ends with a full stop)."""
        prose = normal(FLOOD_PROSE * 2)
        mark = self.log.mark()
        action()
        try:
            wait_until("Orca to read a line of the flood",
                       lambda: any(len(normal(t)) >= 40 and normal(t).rstrip(".") in prose
                                   for t in self.log.since(mark)))
        except CheckFailed as failure:
            self.results.append((did, self.log.since(mark), False))
            raise CheckFailed(f"{did}: {failure}; Orca spoke {self.log.since(mark)!r}") from None
        self.results.append((did, self.log.since(mark), True))

    def read_back(self):
        """Reads back in the history while the realm goes on: opens it from the
        command box, reads a line there, finds a word and hears it, while the
        second player talks."""
        self.play("PageUp in the command box opened the history",
                  lambda: (self.to_command_box(), key("Prior")),
                  ["History open"])
        self.hear_flood_line("a second PageUp said the history's first line", lambda: key("Prior"))
        check(focused_control() == ("text", "Command"), f"PageUp moved the focus: {focused_control()!r}")
        self.play("Shift+Tab into the history",
                  lambda: key("shift+Tab"),
                  ["History"])
        self.hear_flood_line("Up read a line in the history", lambda: key("Up"))
        self.play("Ctrl+F in the history opened the find bar",
                  lambda: key("ctrl+f"),
                  ["Find"])
        self.typed("fountain")
        self.play("another player spoke while the player was in the find bar",
                  lambda: self.eve.send("say The gate is shut."),
                  ["Eve says, \"The gate is shut.\""], once=["The gate is shut."])
        self.play("Enter found the word, its line spoken",
                  lambda: key("Return"),
                  ["Eve says, \"Anyone at the fountain?\""])
        self.play("Enter again: the older match, in the room description",
                  lambda: key("Return"),
                  ["A dry fountain stands in the middle"])
        self.play("Escape closed the history",
                  lambda: key("Escape"),
                  ["History closed"])

    def flood(self):
        started = time.monotonic()
        mark = self.log.mark()
        first_line = len(self.log.whole)
        self.play(f"flood {FLOOD_KIB}: {FLOOD_LINES} lines",
                  lambda: (self.to_command_box(), self.typed(f"flood {FLOOD_KIB}"), key("Return")),
                  [f"The flood is over: {FLOOD_KIB} KiB."], deadline=FLOOD_DEADLINE)
        finished = time.monotonic()
        spoken = self.log.since(mark)
        lines = [line for text in spoken for line in text.split("\n")]
        prose = FLOOD_PROSE * 2
        flood_lines = [line for line in lines if len(line) == 57 and line in prose]
        inserted = sum(1 for line in self.log.whole[first_line:]
                       if "Dequeued object:text-changed:insert [terminal | Output]" in line)
        self.flood_figures = (f"flood {FLOOD_KIB} ({FLOOD_KIB * 1024} bytes, {FLOOD_LINES} lines): Orca spoke "
                              f"{len(flood_lines)} of the {FLOOD_LINES} lines in {len(spoken)} utterances "
                              f"({sum(len(t) for t in spoken)} characters), "
                              f"the last {finished - started:.1f} s after Enter; Output told it in {inserted} text-inserted events")

    def stop(self):
        if self.client is not None:
            self.client.terminate()
            try:
                self.client.wait(DEADLINE)
            except subprocess.TimeoutExpired:
                self.client.kill()

    def report(self):
        width = max(len(did) for did, _, _ in self.results)
        for did, spoken, passed in self.results:
            said = " | ".join(normal(t)[:60] for t in spoken if t.strip())
            print(f"{'ok  ' if passed else 'FAIL'} {did.ljust(width)}  {said[:160]}")
        if self.flood_figures:
            print(self.flood_figures)


def main():
    parser = argparse.ArgumentParser()
    for option in ("log", "client", "client-log", "port", "orca-parent", "pid-file", "speechd-log"):
        parser.add_argument("--" + option, required=True)
    session = Session(parser.parse_args())
    try:
        session.start()
        session.session()
    except CheckFailed as failure:
        session.report()
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        session.stop()
    session.report()
    print("PASS: Orca spoke every reply, never the password nor a gagged line, a script's speech, read every control "
          "whole, read back in the history "
          "and reviewed lines by ear; the client spoke in the background only")
    return 0


sys.exit(main())
