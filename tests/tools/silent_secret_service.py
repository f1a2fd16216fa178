#!/usr/bin/env python3
"""Owns org.freedesktop.secrets on the session bus and never answers a call: a Secret Service that
has hung. Prints "owned" once it holds the name, then sleeps; no main loop runs, so libdbus never
reads what arrives and not even org.freedesktop.DBus.Peer is answered."""
import time

import dbus

bus = dbus.SessionBus()
reply = bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    raise SystemExit("the name is taken")
print("owned", flush=True)
while True:
    time.sleep(3600)
