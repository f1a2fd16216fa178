#!/usr/bin/env python3
"""Replays MariaDB's own mysql-test main suite statement by statement, once through the server's
own client (`mariadb`) and once through Grellnor's execute path (build/bin/grellnor_replay), and
reports every statement whose outcome differs, by class.

Usage (the private servers of scripts/services.sh must run and their GRELLNOR_MY_* variables be set):

    tools/replay/replay_mysql_suite.py [--suite DIR] [--build DIR] [--files GLOB] [--limit N]
                                       [--report FILE] [--timeout SECONDS]

Only plain SQL statements are replayed: mysqltest's own commands (--error, let, eval, connect,
if/while blocks, perl, ...) and the client's own commands (use, help, source, ...) are left out, on
both sides alike, and so is every file that would damage the server for the files after it
(shutdown, restarts, the grant tables). Both sides start each file in a fresh `test` database.

The classes of the report:
  same              the same rows and cells, or the same outcome and message
  cell-text         the same rows, but cells that differ by the documented cell texts (None for
                    NULL, real numbers, byte strings)
  last-result-set   the client printed several result sets; the grid shows the last one, which
                    matches
  rows-lost         the client printed rows; Grellnor said "Query executed successfully"
  rows-extra        Grellnor showed rows where the client printed none
  outcome           one side failed, the other succeeded
  message           both failed, with different messages
  rows              both returned rows, with different rows or columns
  empty-result      the client printed "Empty set" (no header); Grellnor showed 0 rows
  cells             the same header and row count, other cells (times, plans, ids, real numbers
                    written differently)
  disconnected      Grellnor let the connection go where the client did not fail the same way
  connection-ended  the connection ended on both sides with the same message (COMMIT RELEASE)
  after-lost-connection  the client failed after the connection ended; Grellnor said "Not
                    connected to database"
  client-comments   a statement with /*! or /*M! comments, which the client reads itself
"""

import argparse
import collections
import fnmatch
import glob
import os
import pty
import re
import select
import subprocess
import sys
import termios
import threading
import time

CLIENT_DELIMITER = "|/*grellnor*/|"
SEPARATOR = "--------------"

MYSQLTEST_COMMANDS = {
    "let", "eval", "echo", "connect", "connection", "disconnect", "source", "error", "if", "while",
    "end", "}", "{", "sleep", "real_sleep", "send", "reap", "query_vertical", "query_horizontal",
    "query_get_value", "exec", "exec_in_background", "perl", "system", "replace_result",
    "replace_column", "replace_regex", "sorted_result", "partially_sorted_result", "inc", "dec",
    "die", "exit", "skip", "vertical_results", "horizontal_results", "send_eval", "dirty_close",
    "change_user", "save_master_pos", "sync_slave_with_master", "sync_with_master", "wait_for_slave_to_stop",
    "character_set", "remove_file", "remove_files_wildcard", "write_file", "append_file", "cat_file",
    "copy_file", "copy_files_wildcard", "mkdir", "rmdir", "force-rmdir", "force-cpdir", "list_files",
    "list_files_write_file", "list_files_append_file", "file_exists", "diff_files", "chmod",
    "move_file", "ping", "result_format", "lowercase_result", "shutdown_server", "send_quit",
    "require", "start_timer", "end_timer", "output", "replace_numeric_round", "expr", "query_attributes",
    "send_shutdown", "enable_metadata", "disable_metadata", "reset_connection", "single_query",
    "disable_query_log", "enable_query_log", "disable_result_log", "enable_result_log",
    "disable_warnings", "enable_warnings", "disable_abort_on_error", "enable_abort_on_error",
    "disable_info", "enable_info", "disable_reconnect", "enable_reconnect", "disable_ps_protocol",
    "enable_ps_protocol", "disable_connect_log", "enable_connect_log", "disable_parsing",
    "enable_parsing", "disable_session_track_info", "enable_session_track_info", "disable_prepare_warnings",
    "enable_prepare_warnings", "disable_view_protocol", "enable_view_protocol", "disable_cursor_protocol",
    "enable_cursor_protocol", "disable_service_connection", "enable_service_connection",
    "disable_ps2_protocol", "enable_ps2_protocol", "disable_sp_protocol", "enable_sp_protocol",
    "disable_async_client", "enable_async_client", "disable_non_blocking_api", "enable_non_blocking_api",
    "disable_rpl_parse", "enable_rpl_parse", "disable_column_names", "enable_column_names",
    "sync_with", "sorted_results", "query",
}
# The mariadb client runs these itself instead of sending them (or they end a line of its own).
CLIENT_COMMANDS = {"use", "help", "?", "clear", "connect", "delimiter", "edit", "ego", "exit", "go",
                   "nopager", "notee", "pager", "print", "prompt", "quit", "rehash", "source",
                   "status", "system", "tee", "charset", "warnings", "nowarning", "resetconnection"}
# Files that would harm the server for the files after them, or wait on other sessions.
DAMAGING = re.compile(r"shutdown|restart_mysqld|mysql\.(user|global_priv|db|tables_priv|proxies_priv)|"
                      r"rename\s+user|drop\s+user|flush\s+privileges|set\s+(global|@@global)|"
                      r"--send\b|^send\b|\breap\b|\bkill\b|binlog|innodb_force_recovery|"
                      r"set\s+password|grant\b|revoke\b|wait_condition|debug_sync|sleep\(\s*[1-9]",
                      re.IGNORECASE | re.MULTILINE)


def split_statements(text, delimiter):
    """Cuts text at the delimiter outside quotes and comments; returns (statements, rest)."""
    statements, start, i, quote = [], 0, 0, None
    while i < len(text):
        c = text[i]
        if quote:
            if c == "\\" and quote != "`":
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in "'\"`":
            quote = c
        elif text.startswith("/*", i) and not text.startswith(delimiter, i):
            end = text.find("*/", i + 2)
            i = len(text) if end < 0 else end + 2
            continue
        elif text.startswith(delimiter, i):
            statements.append(text[start:i])
            i += len(delimiter)
            start = i
            continue
        i += 1
    return statements, text[start:]


def parse_test(path):
    """The plain SQL statements of a .test file, in order."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    delimiter, pending, out, depth = ";", "", [], 0
    i = 0
    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        i += 1
        if not pending:
            if not stripped or stripped.startswith("#"):
                continue
            if stripped.startswith("--"):
                command = stripped[2:].strip()
                word = command.split(None, 1)[0].lower() if command else ""
                if word == "delimiter":
                    delimiter = command.split(None, 1)[1].strip()
                elif word in ("perl", "write_file", "append_file"):
                    terminator = command.split(None, 2)[2].strip().rstrip(";") if word != "perl" and len(command.split()) > 2 else "EOF"
                    while i < len(lines) and lines[i].strip() != terminator:
                        i += 1
                    i += 1
                continue
            first = re.split(r"[\s(;]", stripped, maxsplit=1)[0].lower()
            if first in ("if", "while") or stripped.startswith("}") and depth:
                depth += stripped.count("{") - stripped.count("}")
                continue
            if depth:
                depth += stripped.count("{") - stripped.count("}")
                continue
            if first in ("perl", "write_file", "append_file"):
                rest = stripped.split(None, 2)
                terminator = rest[2].rstrip(";").strip() if first != "perl" and len(rest) > 2 else "EOF"
                while i < len(lines) and lines[i].strip() != terminator:
                    i += 1
                i += 1
                continue
        pending += line + "\n"
        statements, pending = split_statements(pending, delimiter)
        if not pending.strip():
            pending = ""
        for statement in statements:
            statement = statement.strip()
            if not statement:
                continue
            first = re.split(r"[\s(;]", statement, maxsplit=1)[0].lower()
            if first == "delimiter":
                delimiter = statement.split(None, 1)[1].strip() if len(statement.split()) > 1 else ";"
                continue
            if first in ("if", "while"):
                depth += statement.count("{") - statement.count("}")
                continue
            if first in MYSQLTEST_COMMANDS or first.startswith(("disable_", "enable_")) or first in CLIENT_COMMANDS:
                continue
            if first.startswith("--") or first.startswith("#") or "$" in statement or "\\" in statement.split("'")[0]:
                continue
            if CLIENT_DELIMITER in statement or SEPARATOR in statement:
                continue
            out.append(statement)
    return out


def run_on_terminal(command, data, timeout):
    """Runs the client with its output and its errors on one terminal, where both are written line
    by line in the order they happen (into a pipe, its output is buffered and its errors are not)."""
    master, slave = pty.openpty()
    attributes = termios.tcgetattr(slave)
    attributes[1] &= ~termios.ONLCR
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=slave, stderr=slave)
    os.close(slave)
    writer = threading.Thread(target=lambda: (process.stdin.write(data), process.stdin.close()), daemon=True)
    writer.start()
    output, deadline = bytearray(), time.monotonic() + timeout
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                process.kill()
                raise subprocess.TimeoutExpired(command, timeout)
            ready, _, _ = select.select([master], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
    finally:
        os.close(master)
        process.wait()
    return bytes(output)


def client_outcomes(statements, env, timeout):
    """What the mariadb client prints for each statement: ('error', message), ('ok',) or
    ('rows', [(header or None, rows), ...])."""
    script = "".join(s + CLIENT_DELIMITER + "\n" for s in statements)
    command = ["mariadb", "--no-defaults", "-h", env["GRELLNOR_MY_HOST"], "-P", env["GRELLNOR_MY_PORT"],
               "-u", env["REPLAY_USER"], "-p" + env["REPLAY_PASSWORD"], "test", "--batch", "--unbuffered",
               "--force", "-vv", "--comments", "--default-character-set=utf8mb4", "--delimiter=" + CLIENT_DELIMITER, "--protocol=tcp"]
    lines = run_on_terminal(command, script.encode("utf-8", "surrogateescape"), timeout).decode(
        "utf-8", "replace").split("\n")
    outcomes, i = [], 0
    for _ in statements:
        while i < len(lines) and lines[i] != SEPARATOR:
            i += 1
        # Past the echo of the statement, between two separators, and the blank line after it.
        i += 1
        while i < len(lines) and lines[i] != SEPARATOR:
            i += 1
        i += 2
        results, block, error = [], [], None
        while i < len(lines) and lines[i] != SEPARATOR:
            line = lines[i]
            i += 1
            if line.startswith("ERROR ") and re.match(r"ERROR \d+ \(", line):
                error = line
            elif re.fullmatch(r"\d+ rows? in set(, \d+ warnings?)?", line):
                # An empty header line (one column named '') was skipped as a blank.
                block = block or [""]
                results.append((block[0].split("\t"), [r.split("\t") for r in block[1:]]))
                block = []
            elif line.startswith("Empty set"):
                results.append((None, []))
                block = []
            elif line.startswith("Query OK") or re.match(r"(Rows matched|Records|Warnings|Info):", line):
                block = []
            elif line == "" and not block:
                continue
            else:
                block.append(line)
        if error:
            outcomes.append(("error", re.sub(r"^ERROR \d+ \([^)]*\)( at line \d+)?: ", "", error)))
        elif results:
            outcomes.append(("rows", results))
        else:
            outcomes.append(("ok",))
    return outcomes


def grellnor_outcomes(statements, env, build, timeout):
    feed = b"".join(str(len(s.encode("utf-8", "surrogateescape"))).encode() + b"\n"
                    + s.encode("utf-8", "surrogateescape") + b"\n" for s in statements)
    replay_env = dict(env, GRELLNOR_MY_USER=env["REPLAY_USER"], GRELLNOR_MY_PASSWORD=env["REPLAY_PASSWORD"],
                      GRELLNOR_MY_DATABASE="test", QT_QPA_PLATFORM="offscreen")
    run = subprocess.run([os.path.join(build, "bin", "grellnor_replay")], input=feed, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=replay_env, timeout=timeout)
    outcomes, current = [], None
    for line in run.stdout.decode("utf-8", "replace").split("\n"):
        if re.fullmatch(r"#\d+", line):
            current = {"box": None, "columns": None, "rows": [], "disconnected": False}
            outcomes.append(current)
        elif current is None:
            continue
        elif line.startswith("columns:\t") or line == "columns:":
            current["columns"] = line.split("\t")[1:]
        elif line.startswith("row:\t") or line == "row:":
            current["rows"].append(line.split("\t")[1:])
        elif line == "disconnected":
            current["disconnected"] = True
        elif current["box"] is None:
            current["box"] = line
    return outcomes


def unescaped(text):
    """Undoes grellnor_replay's escapes (\\t, \\n, \\r, \\\\)."""
    return re.sub(r"\\(.)", lambda m: {"t": "\t", "n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), text)


def unescaped_message(box):
    return unescaped(box.split(": ", 1)[1]).replace("Failed to execute query:\n", "", 1)


def batch_cells(rows):
    """Cells as the client's batch mode writes them: its escapes, and \\0 for a NUL."""
    return [[cell.replace("\0", "\\0") for cell in row] for row in rows]


def normal_cells(rows):
    return [["None" if cell == "NULL" else cell for cell in row] for row in rows]


def classify(client, ours):
    if ours is None:
        return "outcome"
    box = ours["box"] or ""
    if ours["disconnected"]:
        same = client[0] == "error" and unescaped_message(box).strip() == client[1].strip()
        return "connection-ended" if same else "disconnected"
    ours_failed = box.startswith("Query Error")
    ours_rows = ours["columns"] is not None
    if client[0] == "error" and box.startswith("Error: Not connected"):
        return "after-lost-connection"
    if client[0] == "error":
        if not ours_failed:
            return "outcome"
        theirs = client[1].strip()
        mine = unescaped_message(box).strip()
        return "same" if mine == theirs or mine.startswith(theirs[:200]) else "message"
    if ours_failed:
        return "outcome"
    if client[0] == "ok":
        return "rows-extra" if ours_rows else "same"
    if not ours_rows:
        return "rows-lost"
    header, rows = client[1][-1]
    several = len(client[1]) > 1
    ours = dict(ours, columns=[unescaped(name) for name in ours["columns"]], rows=batch_cells(ours["rows"]))
    if header is None:
        return "empty-result" if not ours["rows"] else "rows"
    if header == ours["columns"] and rows == ours["rows"]:
        return "last-result-set" if several else "same"
    if header == ours["columns"] and len(rows) == len(ours["rows"]) and normal_cells(rows) == ours["rows"]:
        return "cell-text"
    if header == ours["columns"] and len(rows) == len(ours["rows"]):
        return "cells"
    return "rows"


def fresh_test_database(env):
    sql = ("SET SESSION sql_log_bin=0;" if False else "") + \
          "DROP DATABASE IF EXISTS test; CREATE DATABASE test;" + \
          "".join(f"DROP DATABASE IF EXISTS {name};" for name in ("mysqltest", "mysqltest1", "mysqltest2", "db1", "db2", "testdb"))
    subprocess.run(["mariadb", "--no-defaults", "--socket=" + env["GRELLNOR_MY_SOCKET"], "-uroot", "-e", sql],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def end_sessions(env):
    """Ends whatever a timed-out file left running."""
    sql = ("SELECT GROUP_CONCAT(CONCAT('KILL ', id) SEPARATOR ';') FROM information_schema.processlist "
           f"WHERE user = '{env['REPLAY_USER']}'")
    found = subprocess.run(["mariadb", "--no-defaults", "--socket=" + env["GRELLNOR_MY_SOCKET"], "-uroot", "-N",
                            "-e", sql], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    kills = found.stdout.decode().strip()
    if kills and kills != "NULL":
        subprocess.run(["mariadb", "--no-defaults", "--socket=" + env["GRELLNOR_MY_SOCKET"], "-uroot", "--force",
                        "-e", kills], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--suite", default="/usr/share/mysql/mysql-test/main")
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--files", default="*.test")
    parser.add_argument("--limit", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--report", default="")
    args = parser.parse_args()
    env = dict(os.environ)
    env["REPLAY_USER"], env["REPLAY_PASSWORD"] = "replay", "replay-pw"
    subprocess.run(["mariadb", "--no-defaults", "--socket=" + env["GRELLNOR_MY_SOCKET"], "-uroot", "-e",
                    "CREATE USER IF NOT EXISTS replay@'%' IDENTIFIED BY 'replay-pw';"
                    "GRANT ALL PRIVILEGES ON *.* TO replay@'%' WITH GRANT OPTION;"], check=True)
    files = sorted(f for f in glob.glob(os.path.join(args.suite, "*.test"))
                   if fnmatch.fnmatch(os.path.basename(f), args.files))
    if args.limit:
        files = files[:args.limit]
    counts, skipped, report = collections.Counter(), collections.Counter(), []
    started = time.time()
    for path in files:
        name = os.path.basename(path)
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            if DAMAGING.search(f.read()):
                skipped["damaging"] += 1
                continue
        statements = parse_test(path)
        # The editor holds Unicode text only: bytes that are not UTF-8 cannot be typed into it.
        typeable = [s for s in statements if not re.search(r"[\udc80-\udcff]", s)]
        skipped["statements not UTF-8"] += len(statements) - len(typeable)
        statements = typeable
        if not statements:
            skipped["no statements"] += 1
            continue
        try:
            fresh_test_database(env)
            theirs = client_outcomes(statements, env, args.timeout)
            fresh_test_database(env)
            ours = grellnor_outcomes(statements, env, args.build, args.timeout)
        except subprocess.TimeoutExpired:
            end_sessions(env)
            skipped["timeout"] += 1
            continue
        except (IndexError, ValueError) as error:
            skipped["client output not understood"] += 1
            report.append(f"== {name}: the client's output was not understood: {error}\n")
            continue
        for n, statement in enumerate(statements):
            verdict = classify(theirs[n], ours[n] if n < len(ours) else None)
            # The mariadb client reads /*! and /*M! comments itself before it sends a statement.
            if verdict != "same" and re.search(r"/\*M?!", statement):
                verdict = "client-comments"
            counts[verdict] += 1
            if verdict != "same":
                report.append(f"== {name} #{n + 1} [{verdict}]\n{statement}\n-- client: {theirs[n]!r:.600}\n"
                              f"-- grellnor: {ours[n] if n < len(ours) else None!r:.600}\n")
    total = sum(counts.values())
    print(f"files replayed: {len(files) - sum(skipped.values())} of {len(files)} "
          f"(skipped: {dict(skipped)}), statements: {total}, {time.time() - started:.0f} s")
    for verdict, count in counts.most_common():
        print(f"  {verdict:16} {count:7}  {100.0 * count / max(total, 1):6.2f} %")
    if args.report:
        with open(args.report, "w", encoding="utf-8", errors="replace") as f:
            f.write("\n".join(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
