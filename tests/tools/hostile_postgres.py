#!/usr/bin/python3
"""A PostgreSQL-protocol server that lets any client in and answers the table-list query with an
error of a given size, the way a hostile or broken server could. It answers the simple query and
the extended protocol alike.

Usage: hostile_postgres.py MEBIBYTES PATTERN

Prints its port on the first line of standard output and serves one client. The error's message
is PATTERN (ASCII with Python escapes such as \\u00e9) repeated up to MEBIBYTES MiB. Every other query
succeeds without rows.
"""

import socket
import struct
import sys

SSL_REQUEST = 80877103
GSS_REQUEST = 80877104


def message(kind, body):
    return kind + struct.pack("!I", len(body) + 4) + body


def read_exact(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def start_session(connection):
    while True:
        length, code = struct.unpack("!II", read_exact(connection, 8))
        if code in (SSL_REQUEST, GSS_REQUEST):
            connection.sendall(b"N")
            continue
        read_exact(connection, length - 8)
        break
    reply = message(b"R", struct.pack("!I", 0))
    for name, value in (("server_version", "15.0"), ("server_encoding", "UTF8"), ("client_encoding", "UTF8"),
                        ("standard_conforming_strings", "on"), ("integer_datetimes", "on"),
                        ("DateStyle", "ISO, MDY")):
        reply += message(b"S", name.encode() + b"\0" + value.encode() + b"\0")
    reply += message(b"K", struct.pack("!II", 4242, 1)) + message(b"Z", b"I")
    connection.sendall(reply)


def huge_error(mebibytes, pattern):
    size = mebibytes * 1024 * 1024
    text = (pattern * (size // len(pattern) + 1))[:size]
    # Never a NUL inside, and the cut lands on a whole character of the pattern.
    while True:
        try:
            text.decode("utf-8")
            break
        except UnicodeDecodeError:
            text = text[:-1]
    fields = b"SERROR\0VERROR\0CXX000\0M" + text + b"\0\0"
    return message(b"E", fields)


def answer(query, state, mebibytes, pattern):
    """The reply to one statement and the transaction state after it; None as the reply for the
    error."""
    if b"PG_TABLES" in query:
        return None, b"E" if state != b"I" else b"I"
    if query.startswith(b"BEGIN"):
        return message(b"C", b"BEGIN\0"), b"T"
    if query.startswith(b"ROLLBACK") or query.startswith(b"COMMIT"):
        return message(b"C", query.split()[0] + b"\0"), b"I"
    if query.startswith(b"SELECT"):
        return message(b"D", struct.pack("!HI", 1, 1) + b"t") + message(b"C", b"SELECT 1\0"), state
    return message(b"C", b"SET\0"), state


def one_column():
    """The row description of a one-column text result, for the client's own SELECTs."""
    return message(b"T", struct.pack("!H", 1) + b"v\0" + struct.pack("!IhIhih", 0, 0, 25, -1, -1, 0))


def serve(connection, mebibytes, pattern):
    start_session(connection)
    state = b"I"
    # The extended protocol (Parse, Bind, Describe, Execute, Sync), as libpq's pipeline speaks it:
    # the unnamed statement's text, and whether an error skips the rest up to the Sync.
    parsed = b""
    skipping = False
    while True:
        kind = read_exact(connection, 1)
        (length,) = struct.unpack("!I", read_exact(connection, 4))
        body = read_exact(connection, length - 4)
        if kind == b"X":
            return
        if kind == b"S":
            skipping = False
            connection.sendall(message(b"Z", state))
            continue
        if skipping:
            continue
        if kind == b"P":
            parsed = body.split(b"\0")[1].strip().upper()
            connection.sendall(message(b"1", b""))
        elif kind == b"B":
            connection.sendall(message(b"2", b""))
        elif kind == b"D":
            connection.sendall(one_column() if parsed.startswith(b"SELECT") else message(b"n", b""))
        elif kind == b"E":
            reply, state = answer(parsed, state, mebibytes, pattern)
            if reply is None:
                skipping = True
                reply = huge_error(mebibytes, pattern)
            connection.sendall(reply)
        elif kind == b"Q":
            query = body.rstrip(b"\0").strip().upper()
            reply, state = answer(query, state, mebibytes, pattern)
            if reply is not None and query.startswith(b"SELECT"):
                reply = one_column() + reply
            connection.sendall((reply or huge_error(mebibytes, pattern)) + message(b"Z", state))


def main():
    mebibytes = int(sys.argv[1])
    pattern = sys.argv[2].encode("ascii").decode("unicode_escape").encode("utf-8")
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(60)
    connection, _ = listener.accept()
    connection.settimeout(120)
    try:
        serve(connection, mebibytes, pattern)
    except (EOFError, OSError):
        pass
    connection.close()


if __name__ == "__main__":
    main()
