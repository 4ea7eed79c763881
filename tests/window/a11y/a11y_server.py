# A scripted telnet server for the screen-reader check: listens on a free
# port of 127.0.0.1, prints the port, greets one client with a few lines and
# answers the command "look", then waits until the client goes away.
import socket

GREETING = "Welcome to the test hall.\r\nExits: north, south.\r\n> "
LOOK = "You see a test hall.\r\n> "

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)

listener.settimeout(120)
client, _ = listener.accept()
client.settimeout(120)
client.sendall(GREETING.encode("ascii"))
received = b""
try:
    while True:
        data = client.recv(4096)
        if not data:
            break
        received += data
        while b"\r" in received:
            line, _, received = received.partition(b"\r")
            received = received.removeprefix(b"\n")
            if line.strip() == b"look":
                client.sendall(LOOK.encode("ascii"))
except (socket.timeout, OSError):
    pass
client.close()
