#!/usr/bin/python3
"""A MySQL-protocol server that speaks just enough to ask a client for its password in some way.

Usage: hostile_mysql.py SCENARIO LOG [CERT KEY]

Prints its port on the first line of standard output, serves one client and appends every byte
the client sends to LOG, so a test can look there for the password. With CERT and KEY it offers
TLS and switches to it when the client asks. Scenarios:
  switch:PLUGIN   log in the client with mysql_native_password, then switch to PLUGIN
  greet:PLUGIN    name PLUGIN in the greeting itself
  full:caching_sha2_password   demand the method's proof, then its full login
  native          mysql_native_password, then OK to every command
  broken:KIND     as native, but a query that names "broken" gets an answer the client cannot
                  use: KIND row (a value whose length runs past its packet) or cut (the result's
                  column count, then the connection closes); the server then waits for whatever
                  the client sends next
"""

import os
import socket
import ssl
import struct
import sys

CLIENT_LONG_PASSWORD = 0x1
CLIENT_CONNECT_WITH_DB = 0x8
CLIENT_PROTOCOL_41 = 0x200
CLIENT_SSL = 0x800
CLIENT_TRANSACTIONS = 0x2000
CLIENT_SECURE_CONNECTION = 0x8000
CLIENT_MULTI_STATEMENTS = 0x10000
CLIENT_MULTI_RESULTS = 0x20000
CLIENT_PLUGIN_AUTH = 0x80000
CLIENT_PLUGIN_AUTH_LENENC = 0x200000

SCRAMBLE = b"ABCDEFGHIJKLMNOPQRST"


class Peer:
    def __init__(self, connection, log):
        self.connection = connection
        self.log = log
        self.sequence = 0

    def send(self, payload):
        header = struct.pack("<I", len(payload))[:3] + bytes([self.sequence])
        self.connection.sendall(header + payload)
        self.sequence = (self.sequence + 1) % 256

    def read_exact(self, count):
        data = b""
        while len(data) < count:
            chunk = self.connection.recv(count - len(data))
            if not chunk:
                raise EOFError
            data += chunk
            with open(self.log, "ab") as log:
                log.write(chunk)
        return data

    def receive(self):
        header = self.read_exact(4)
        length = header[0] | header[1] << 8 | header[2] << 16
        self.sequence = (header[3] + 1) % 256
        return self.read_exact(length)


def greeting(plugin, tls):
    capabilities = (CLIENT_LONG_PASSWORD | CLIENT_CONNECT_WITH_DB | CLIENT_PROTOCOL_41 | CLIENT_TRANSACTIONS
                    | CLIENT_SECURE_CONNECTION | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS
                    | CLIENT_PLUGIN_AUTH | CLIENT_PLUGIN_AUTH_LENENC)
    if tls:
        capabilities |= CLIENT_SSL
    return (b"\x0a" + b"5.5.5-10.11.0-hostile\x00" + struct.pack("<I", 7) + SCRAMBLE[:8] + b"\x00"
            + struct.pack("<H", capabilities & 0xFFFF) + b"\x2d" + struct.pack("<H", 2)
            + struct.pack("<H", capabilities >> 16) + bytes([21]) + b"\x00" * 10 + SCRAMBLE[8:] + b"\x00"
            + plugin.encode() + b"\x00")


def ok_packet():
    return b"\x00\x00\x00" + struct.pack("<HH", 2, 0)


def error_packet(message):
    return b"\xff" + struct.pack("<H", 1045) + b"#28000" + message.encode()


def column_definition(name):
    def lenenc(text):
        return bytes([len(text)]) + text
    return (lenenc(b"def") + lenenc(b"") + lenenc(b"") + lenenc(b"") + lenenc(name) + lenenc(name)
            + b"\x0c" + struct.pack("<HIBHB", 45, 1024, 253, 0, 0) + b"\x00\x00")


def eof_packet():
    return b"\xfe\x00\x00" + struct.pack("<H", 2)


def send_broken_result(peer, kind):
    peer.send(b"\x01")
    if kind == "cut":
        peer.connection.shutdown(socket.SHUT_WR)
        return
    peer.send(column_definition(b"value"))
    peer.send(eof_packet())
    # The value says 200 bytes; the packet ends after 3.
    peer.send(bytes([200]) + b"abc")


def auth_response(handshake):
    """The login data of a HandshakeResponse41 whose length is written as one byte."""
    user_end = handshake.index(b"\x00", 32)
    length = handshake[user_end + 1]
    return handshake[user_end + 2:user_end + 2 + length]


def serve(peer, scenario, context):
    kind, _, plugin = scenario.partition(":")
    first_plugin = plugin if kind == "greet" else ("caching_sha2_password" if kind == "full"
                                                   else "mysql_native_password")
    peer.send(greeting(first_plugin, context is not None))
    answer = peer.receive()
    if context is not None and len(answer) == 32:
        peer.connection = context.wrap_socket(peer.connection, server_side=True)
        answer = peer.receive()
    if kind == "switch":
        peer.send(b"\xfe" + plugin.encode() + b"\x00" + SCRAMBLE + b"\x00")
        peer.receive()
        peer.send(error_packet("Access denied"))
    elif kind == "greet":
        peer.receive()
        peer.send(error_packet("Access denied"))
    elif kind == "full":
        # The method's proof comes first, on every connection; a server sees anything else as a
        # broken login.
        if len(auth_response(answer)) != 32:
            peer.send(error_packet("Bad handshake: expected the caching_sha2_password proof first"))
            return
        peer.send(b"\x01\x04")
        peer.receive()
        peer.send(error_packet("Access denied"))
    else:
        peer.send(ok_packet())
        while True:
            command = peer.receive()
            if command[:1] == b"\x01":
                return
            if kind == "broken" and b"broken" in command:
                send_broken_result(peer, plugin)
                while True:
                    peer.receive()
            peer.send(ok_packet())


def main():
    scenario, log = sys.argv[1], sys.argv[2]
    context = None
    if len(sys.argv) == 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    open(log, "wb").close()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(60)
    connection, _ = listener.accept()
    connection.settimeout(15)
    try:
        serve(Peer(connection, log), scenario, context)
    except (EOFError, OSError, ssl.SSLError):
        pass
    connection.close()


if __name__ == "__main__":
    main()
