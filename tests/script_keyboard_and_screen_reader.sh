#!/usr/bin/env bash
# The real program as a keyboard-only user and a screen-reader user meet it: under a private Xvfb
# with a window manager (openbox, so the keyboard focus follows the keys), on a private session bus
# with the AT-SPI bus, driven by real X key events (xdotool) and read back through AT-SPI
# (tests/tools/a11y_probe.py, pyatspi from the system Python). Tab and Shift+Tab leave each grid,
# Space on Connect leaves the focus on Disconnect, Return on a table name browses that table, the
# status line's new text is announced, and every input control of the window and of the
# connection dialog (file and server form) has a name of its own.
set -u
BIN_DIR="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"

source "$HERE/x11_session.sh"
enter_private_session "$0" "$@"

require_accessible_desktop

begin_window_test
end_session() {
    stop_accessible_desktop
    end_window_test
}
trap end_session EXIT

DB="$WORK/birds.db"
sqlite3 "$DB" "CREATE TABLE birds (name TEXT, seen INTEGER); INSERT INTO birds VALUES ('wren', 3), ('kite', 1);
               CREATE TABLE places (spot TEXT);" || fail "could not seed $DB"
mkdir -p "$WORK/home" "$WORK/runtime"
chmod 700 "$WORK/runtime"
printf '[\n  {\n    "type": "SQLite",\n    "name": "Birds",\n    "file": "%s"\n  }\n]' "$DB" \
    > "$WORK/home/.brantock_connections.json"
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" XDG_CONFIG_HOME="$WORK/home/.config"

start_accessible_desktop

QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$BIN_DIR/grellnor" >"$WORK/stdout" 2>"$WORK/stderr" &
APP_PID=$!
WINDOW=$(wait_for_window "Grellnor v1.0.0") || fail "main window did not appear; stderr: $(cat "$WORK/stderr")"
xdotool windowactivate --sync "$WINDOW" 2>/dev/null
sleep 1

probe() { /usr/bin/python3 "$HERE/tools/a11y_probe.py" "$@"; }
# Presses the keys, if any, then expects the focused control to be "$1" ("role | name").
keys_then_focus() {
    local expected="$1" found
    shift
    [ $# -gt 0 ] && xdotool key --delay 80 "$@"
    for _ in $(seq 1 30); do
        found=$(probe focused)
        [ "$found" = "$expected" ] && return 0
        sleep 0.2
    done
    fail "after $*: focus on \"$found\", expected \"$expected\""
}
# Expects every line of $2 among the controls of window $1.
expect_controls() {
    local title="$1" expected="$2" line
    probe controls "$title" >"$WORK/controls" || fail "could not read the controls of $title"
    while IFS= read -r line; do
        [ -z "$line" ] && continue
        grep -qxF -- "$line" "$WORK/controls" || fail "$title: no control \"$line\"; found: $(tr '\n' ';' <"$WORK/controls")"
    done <<<"$expected"
    # Every control is named, and no two sound alike.
    grep -E '^[^|]*\|  \|' "$WORK/controls" && fail "$title: controls without a name"
    duplicates=$(sort "$WORK/controls" | uniq -d)
    [ -z "$duplicates" ] || fail "$title: controls that sound alike: $duplicates"
}

# --- Names in the window ------------------------------------------------------------------------
# Qt reports no labelled-by relation for a grid: its label is its name.
expect_controls "Grellnor v1.0.0" "combo box | Birds | Connection:
button | New | 
button | Edit | 
button | Delete | 
button | Connect | 
button | Disconnect | 
table | Database Structure | 
button | Refresh Tables | 
tab list | Query | 
text | SQL Query | SQL Query:
button | Execute | 
button | Clear | "

# --- Space on Connect: the focus moves to Disconnect, the status line is announced ---------------
# The window comes up with the focus on its first control, the profile selector.
keys_then_focus "combo box | Birds"
probe names 6 >"$WORK/names" &
LISTENER=$!
for _ in $(seq 1 50); do grep -q listening "$WORK/names" && break; sleep 0.1; done
keys_then_focus "button | Connect" Tab Tab Tab Tab
keys_then_focus "button | Disconnect" space
wait "$LISTENER"
# Once: Qt's label reports the change of its own text.
[ "$(grep -cx "Connected to Birds" "$WORK/names")" = 1 ] ||
    fail "the status line's new text was not announced once; heard: $(tr '\n' ';' <"$WORK/names")"

# --- Tab leaves the table list; Return on a name browses it ---------------------------------------
keys_then_focus "table | Database Structure" Tab
keys_then_focus "button | Refresh Tables" Tab
keys_then_focus "table | Database Structure" shift+Tab
keys_then_focus "table | Database Structure" Down Up Return
for _ in $(seq 1 30); do [ "$(probe rows "Table Data")" = 2 ] && break; sleep 0.2; done
[ "$(probe rows "Table Data")" = 2 ] || fail "Return on \"birds\" did not browse it"
[ "$(probe rows "Database Structure")" = 2 ] || fail "the table list changed"
sqlite3 "$DB" "SELECT count(*) FROM birds" | grep -qx 2 || fail "the database changed"

# --- Tab leaves the Table Browser grid (now in front) and the Results grid ------------------------
# The tab bar is named by its current tab.
keys_then_focus "tab list | Table Browser" Tab Tab
keys_then_focus "table | Table Data" Tab
keys_then_focus "combo box | Birds" Tab
keys_then_focus "table | Table Data" shift+Tab
keys_then_focus "tab list | Table Browser" shift+Tab
keys_then_focus "tab list | Results" Left
keys_then_focus "table | Query Results" Tab
keys_then_focus "button | Export to CSV" Tab
keys_then_focus "table | Query Results" shift+Tab
keys_then_focus "tab list | Results" shift+Tab

# --- Names in the connection dialog, file form and server form ------------------------------------
keys_then_focus "table | Database Structure" shift+Tab shift+Tab
keys_then_focus "button | Disconnect" shift+Tab
keys_then_focus "button | New" shift+Tab shift+Tab shift+Tab
xdotool key space
wait_for_window "Database Connection" >/dev/null || fail "New did not open the dialog"
sleep 0.5
expect_controls "Database Connection" "combo box | SQLite | Database Type:
text | Connection Name | Connection Name:
text | Database File | Database File:, SQLite Database
button | Browse | SQLite Database
button | Test Connection | "
# The dialog opens with the focus on the type; Down picks the next type, as a keyboard user does.
keys_then_focus "combo box | SQLite"
keys_then_focus "combo box | PostgreSQL" Down Down
expect_controls "Database Connection" "combo box | PostgreSQL | Database Type:
text | Connection Name | Connection Name:
text | Host | Host:, Server Connection
spin button | Port | Port:, Server Connection
text | Database | Database:, Server Connection
text | Username | Username:, Server Connection
password text | Password | Password:, Server Connection"
xdotool key Escape
for _ in $(seq 1 50); do xdotool search --onlyvisible --name '^Database Connection$' >/dev/null 2>&1 || break; sleep 0.1; done

close_and_expect_clean_exit "$WINDOW" "$APP_PID" || fail "$EXIT_PROBLEM"
APP_PID=""
echo "PASS: keyboard paths and screen-reader names of the window and the dialog"
