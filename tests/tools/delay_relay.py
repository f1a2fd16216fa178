#!/usr/bin/env python3
"""A TCP relay on loopback that stands for a slow network between a client and a server.

    delay_relay.py TARGET_HOST TARGET_PORT DELAY_MS LOG_FILE

Listens on a free port of 127.0.0.1 and prints it on the first line of standard output; every
connection made to it is passed on to TARGET. Each chunk read from either side is held DELAY_MS
milliseconds before it is passed on (the order of the chunks is kept), and a line "c2s SIZE" or
"s2c SIZE" is written to LOG_FILE when the chunk is read. A client that waits for the server's
answer before it goes on shows as one "c2s" run followed by one "s2c" run: one round trip.
Runs until it is killed.
"""
import collections
import socket
import sys
import threading
import time

target_host, target_port, delay_ms, log_path = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
log_lock = threading.Lock()
log = open(log_path, "a", buffering=1)


def note(direction, size):
    with log_lock:
        log.write(f"{direction} {size}\n")


def pump(source, sink, direction):
    """Reads chunks from source and hands each to sink once it has been held long enough."""
    queue = collections.deque()
    ready = threading.Condition()
    done = [False]

    def sender():
        while True:
            with ready:
                while not queue and not done[0]:
                    ready.wait()
                if not queue:
                    break
                due, chunk = queue.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                sink.sendall(chunk)
            except OSError:
                break
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    thread = threading.Thread(target=sender, daemon=True)
    thread.start()
    while True:
        try:
            chunk = source.recv(1 << 16)
        except OSError:
            chunk = b""
        if not chunk:
            break
        note(direction, len(chunk))
        with ready:
            queue.append((time.monotonic() + delay_ms / 1000.0, chunk))
            ready.notify()
    with ready:
        done[0] = True
        ready.notify()
    thread.join()


def serve(client):
    try:
        server = socket.create_connection((target_host, target_port))
    except OSError:
        client.close()
        return
    for sock in (client, server):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threads = [threading.Thread(target=pump, args=(client, server, "c2s"), daemon=True),
               threading.Thread(target=pump, args=(server, client, "s2c"), daemon=True)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    client.close()
    server.close()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
