#!/usr/bin/env bash
# What a blind user hears: the real program under a private Xvfb with a window manager, the real
# Orca (started through its own Python modules, speaking into tests/tools/orca_speech_recorder.py,
# which writes each utterance to a file instead of a sound device), real key events from xdotool,
# through the daily work: the selected profile at start, on focus and on each change; connecting
# and disconnecting; a table opened from the table list; the cell reached in a grid with its column
# name; the connection dialog's type and empty fields by their labels; a password, typed or loaded
# from the keyring, never spoken and never on the bus; the selection after New, Edit and Delete, and
# the disconnects they cause. Each step waits, bounded, for what Orca says, so a busy machine only
# makes it slower.
set -u
BIN_DIR="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"

source "$HERE/x11_session.sh"
enter_private_session "$0" "$@"

require_accessible_desktop
/usr/bin/python3 -c 'import orca.orca' 2>/dev/null || { echo "SKIP: orca is not installed (scripts/packages.txt lists it)"; exit 0; }

begin_window_test
end_session() {
    [ -n "${LISTENER:-}" ] && kill "$LISTENER" 2>/dev/null
    [ -n "${ORCA_PID:-}" ] && kill "$ORCA_PID" 2>/dev/null
    stop_accessible_desktop
    end_window_test
}
trap end_session EXIT

DB="$WORK/birds.db"
sqlite3 "$DB" "CREATE TABLE birds (name TEXT, seen INTEGER); INSERT INTO birds VALUES ('wren', 3), ('kite', 1);
               CREATE TABLE places (spot TEXT);" || fail "could not seed $DB"
mkdir -p "$WORK/home" "$WORK/runtime"
chmod 700 "$WORK/runtime"
printf '[\n  {\n    "type": "SQLite",\n    "name": "Birds",\n    "file": "%s"\n  },\n  {\n    "type": "SQLite",\n    "name": "Fish",\n    "file": "%s"\n  }\n]' \
    "$DB" "$WORK/fish.db" > "$WORK/home/.brantock_connections.json"
# Orca keeps its settings under XDG_DATA_HOME; gsettings goes to a private dconf through the bus.
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" XDG_CONFIG_HOME="$WORK/home/.config" \
       XDG_DATA_HOME="$WORK/home/.local/share" XDG_CACHE_HOME="$WORK/home/.cache"

start_accessible_desktop

# A Secret Service of the test's own, unlocked, for the password of the server profile below.
printf 'grellnor-test\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 ||
    fail "could not start gnome-keyring-daemon"

SPEECH="$WORK/speech.log"
: >"$SPEECH"
GRELLNOR_SPEECH_LOG="$SPEECH" /usr/bin/python3 "$HERE/tools/run_orca.py" "$WORK/orca-settings" >"$WORK/orca.log" 2>&1 &
ORCA_PID=$!

# Every line Orca said after line $1 of the log.
said_since() { tail -n +"$(($1 + 1))" "$SPEECH"; }
lines_said() { wc -l <"$SPEECH"; }
# Succeeds when the lines said since $1 hold every one of the texts after it, in that order, each
# inside one line.
heard_in_order() {
    local mark="$1" text
    shift
    said_since "$mark" >"$WORK/heard"
    local remaining="$WORK/heard"
    for text in "$@"; do
        local at
        at=$(grep -nF -m 1 -- "$text" "$remaining" | cut -d: -f1)
        [ -n "$at" ] || return 1
        tail -n +"$((at + 1))" "$remaining" >"$remaining.rest"
        mv "$remaining.rest" "$remaining"
    done
}
# Waits up to 60 s for Orca to say the texts after $2, in order, in what it said after line $1 of
# the log; $2 tells what came before ("after Tab").
STEP=""
hear_since() {
    local mark="$1" cause="$2"
    shift 2
    local deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$deadline" ]; do
        heard_in_order "$mark" "$@" && { LAST_MARK=$mark; return 0; }
        kill -0 "$ORCA_PID" 2>/dev/null || fail "$STEP: Orca ended; its log: $(tail -n 20 "$WORK/orca.log")"
        sleep 0.2
    done
    fail "$STEP: $cause Orca did not say, in this order: $(printf '"%s" ' "$@")
it said: $(said_since "$mark" | tr '\n' '|')"
}
# Presses keys ("--" ends them), then waits for Orca to say the texts after them in order.
keys_then_hear() {
    local keys=() mark
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do keys+=("$1"); shift; done
    shift
    mark=$(lines_said)
    [ ${#keys[@]} -gt 0 ] && xdotool key --delay 120 "${keys[@]}"
    hear_since "$mark" "after ${keys[*]:-no keys}" "$@"
}
# Fails when a line said since the last step matches the extended regular expression $1.
never_said() {
    local found
    found=$(said_since "$LAST_MARK" | grep -E -- "$1" | head -n 3)
    [ -z "$found" ] || fail "$STEP: Orca said \"$found\", which it must not; all it said: $(said_since "$LAST_MARK" | tr '\n' '|')"
}

STEP="Orca starts"
# The log was emptied before Orca started, so all of it counts.
hear_since 0 "at its start" "Screen reader on"

# Marked before the program starts: on a loaded machine Orca may speak the new window before the
# window is found below.
START_MARK=$(lines_said)
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$BIN_DIR/grellnor" >"$WORK/stdout" 2>"$WORK/stderr" &
APP_PID=$!
WINDOW=$(wait_for_window "Grellnor v1.0.0") || fail "main window did not appear; stderr: $(cat "$WORK/stderr")"
xdotool windowactivate --sync "$WINDOW" 2>/dev/null

# --- The profile selector: at start, on focus, on each change ----------------------------------
STEP="start"
hear_since "$START_MARK" "at start" "Connection: combo box" "Birds"
STEP="arrow keys in the selector"
keys_then_hear Down -- "Fish"
keys_then_hear Up -- "Birds"
STEP="the selector gets the focus back"
keys_then_hear Tab -- "New push button"
keys_then_hear shift+Tab -- "Connection: combo box" "Birds"

# --- Connect; the table list; a table opened; the cell reached in a grid ------------------------
STEP="Connect"
keys_then_hear Tab Tab Tab Tab -- "Connect push button"
keys_then_hear space -- "Disconnect push button" "Connected to Birds"
STEP="the table list"
keys_then_hear Tab -- "Database Structure" "Tables: birds"
STEP="Return on a table name"
keys_then_hear Return -- "Table birds opened in the Table Browser: 2 rows"
STEP="the Table Browser grid"
keys_then_hear Tab Tab -- "Table Browser page tab list"
keys_then_hear Tab -- "Table Data" "name: wren"
keys_then_hear Right -- "seen column header 3"

# --- Disconnect -----------------------------------------------------------------------------------
STEP="Disconnect"
keys_then_hear shift+Tab shift+Tab shift+Tab shift+Tab -- "Disconnect push button"
keys_then_hear space -- "Connect push button" "Not connected"

# --- The connection dialog: the type, empty fields, the password ----------------------------------
STEP="New opens the dialog"
keys_then_hear shift+Tab shift+Tab shift+Tab -- "New push button"
keys_then_hear space -- "Database Connection" "Database Type: combo box" "SQLite"
STEP="the dialog's type"
keys_then_hear Down -- "MySQL"
keys_then_hear Down -- "PostgreSQL"
STEP="the dialog's empty fields"
keys_then_hear Tab -- "Connection Name: text"
keys_then_hear Tab -- "Host: text"
keys_then_hear Tab -- "Port: 5432 spin button"
keys_then_hear Tab -- "Database: text"
keys_then_hear Tab -- "Username: text"
keys_then_hear Tab -- "Password: password text"
STEP="typing a password"
/usr/bin/python3 "$HERE/tools/a11y_probe.py" text-changes 600 >"$WORK/text-changes" 2>&1 &
LISTENER=$!
for _ in $(seq 1 100); do grep -q listening "$WORK/text-changes" && break; sleep 0.1; done
# One bullet is said per character, as for a GTK password field; the last one is waited for.
keys_then_hear s 3 c r e t -- "•" "•" "•" "•" "•" "•"
never_said '^((char|key): )?[s3cret]\.?$|s3cret|s 3 c r e t'
keys_then_hear BackSpace -- "•"
STEP="the saved password, loaded by Edit"
# OK keeps the profile, its password in the keyring; Edit puts the password back into the field.
keys_then_hear Return -- "New push button" "Selected connection: PostgreSQL Connection"
keys_then_hear Tab -- "Edit push button"
keys_then_hear space -- "Database Type: combo box" "PostgreSQL"
never_said 's3cre|s 3 c r e'
keys_then_hear Escape -- "Edit push button"
kill "$LISTENER" 2>/dev/null
wait "$LISTENER" 2>/dev/null
LISTENER=""
grep -q '^password text | insert | ' "$WORK/text-changes" ||
    fail "$STEP: no insertion into the password field reached the bus; heard: $(tr '\n' '|' <"$WORK/text-changes")"
leaked=$(grep '^password text | ' "$WORK/text-changes" | grep -v -E '^password text \| (insert|delete) \| •*$')
[ -z "$leaked" ] || fail "$STEP: the password field sent its characters over the bus: $leaked"
grep -q 's3cre' "$WORK/text-changes" && fail "$STEP: the password is on the bus: $(tr '\n' '|' <"$WORK/text-changes")"
STEP="Delete the server profile"
keys_then_hear Tab -- "Delete push button"
keys_then_hear space -- "Confirm Delete" "Delete connection 'PostgreSQL Connection'?"
keys_then_hear alt+y -- "Delete push button" "Selected connection: Birds"

# --- New, Edit and Delete: the selection after the rebuild, the disconnect they cause -------------
STEP="Connect before New"
keys_then_hear Tab -- "Connect push button"
keys_then_hear space -- "Connected to Birds"
STEP="New while connected"
# Connect is disabled now, so Shift+Tab from Disconnect skips it.
keys_then_hear shift+Tab shift+Tab shift+Tab -- "Delete push button" "Edit push button" "New push button"
keys_then_hear space -- "Database Type: combo box" "SQLite"
keys_then_hear Tab -- "Connection Name: text"
keys_then_hear D u c k s Tab -- "Database File: text"
keys_then_hear Return -- "New push button" "Not connected. Selected connection: Ducks"
STEP="Edit"
keys_then_hear Tab -- "Edit push button"
keys_then_hear space -- "Database Type: combo box" "SQLite"
keys_then_hear Return -- "Edit push button" "Selected connection: Ducks"
STEP="Delete"
keys_then_hear Tab -- "Delete push button"
keys_then_hear space -- "Confirm Delete" "Delete connection 'Ducks'?"
keys_then_hear alt+y -- "Delete push button" "Selected connection: Birds"
grep -q '"Ducks"' "$HOME/.brantock_connections.json" && fail "Delete did not remove Ducks from the connections file"

# --- Another profile chosen while connected closes the connection ---------------------------------
STEP="another profile while connected"
keys_then_hear Tab -- "Connect push button"
keys_then_hear space -- "Connected to Birds"
keys_then_hear shift+Tab shift+Tab shift+Tab shift+Tab -- "Connection: combo box" "Birds"
keys_then_hear Down -- "Fish. Not connected"

close_and_expect_clean_exit "$WINDOW" "$APP_PID" || fail "$EXIT_PROBLEM"
APP_PID=""
echo "PASS: Orca says the selected profile, the connection, the opened table, the grid's cell with its column, the dialog's fields, and never a typed password"
