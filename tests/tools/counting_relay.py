#!/usr/bin/python3
"""A TCP relay that writes down every chunk it passes on, to count a client's round trips.

Usage: counting_relay.py HOST PORT LOG

Prints its own port on the first line of standard output, then relays every connection it accepts
to HOST:PORT until it is ended. Before it passes a chunk on it appends a line to LOG: "C LENGTH"
for one from the client, "S LENGTH" for one from the server. So once the client has its answer,
every chunk of the exchange is in LOG, and each run of C lines is one round trip.
"""

import select
import socket
import sys


def main():
    host, port, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)
    log = open(log_path, "a", buffering=1)
    peers = {}
    sockets = [listener]
    while True:
        readable, _, _ = select.select(sockets, [], [])
        for ready in readable:
            if ready is listener:
                client, _ = listener.accept()
                server = socket.create_connection((host, port))
                for one in (client, server):
                    one.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                peers[client], peers[server] = (server, "C"), (client, "S")
                sockets += [client, server]
                continue
            other, direction = peers[ready]
            try:
                chunk = ready.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                for one in (ready, other):
                    sockets.remove(one)
                    del peers[one]
                    one.close()
                continue
            log.write(f"{direction} {len(chunk)}\n")
            other.sendall(chunk)


if __name__ == "__main__":
    main()
