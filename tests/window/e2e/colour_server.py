# A scripted telnet server for the end-to-end test: listens on a free port of
# 127.0.0.1, prints the port, and sends one client a line in each colour of
# the escape-sequence table, then waits until the client goes away.
import socket
import sys

LINES = [
    (31, "RED"), (32, "GREEN"), (33, "YELLOW"), (34, "BLUE"),
    (35, "PURPLE"), (36, "AQUA"), (37, "WHITE"),
]
BLOCKS = "\u2588" * 12  # full blocks: solid cells of the text colour

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)

listener.settimeout(120)
client, _ = listener.accept()
client.settimeout(120)
text = "Colour test\r\n"
for code, name in LINES:
    text += f"\x1b[{code}m{name:<7} {BLOCKS}\r\n"
text += "\x1b[37m> "
client.sendall(text.encode("utf-8"))
try:
    while client.recv(4096):
        pass
except (socket.timeout, OSError):
    pass
client.close()
