#!/usr/bin/env bash
# Execute from the keyboard in the real program under a private Xvfb, with real X key events
# (xdotool): F5, Ctrl+Return and keypad Ctrl+Enter run the editor's text against a real SQLite
# file and raise Execute's own success box; Return breaks the line, and Ctrl+Return does not.
set -u
BIN_DIR="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/x11_session.sh"

begin_window_test

DB="$WORK/keys.db"
mkdir -p "$WORK/home"
printf '[\n  {\n    "type": "SQLite",\n    "name": "Keys",\n    "file": "%s"\n  }\n]' "$DB" \
    > "$WORK/home/.brantock_connections.json"

# Lists the visible top-level windows by title, for failure messages.
titles() { xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null | tr '\n' '|'; }

# Waits for Execute's box titled $1, closes it like a window manager would, waits until it is gone.
expect_box() {
    local box
    box=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
    [ -n "$box" ] || fail "$2: no \"$1\" box; windows now: $(titles)"
    /usr/bin/python3 "$HERE/tools/close_window.py" "$box" || fail "could not close the box"
    # Up to 30 s: a sanitizer build on a busy machine can take that long to answer the close. A
    # request that comes the moment the box shows is now and then not answered at all (see
    # close_and_expect_clean_exit); it is repeated every 2 s, and said so.
    local tick
    for tick in $(seq 1 300); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        if [ $((tick % 20)) -eq 0 ]; then
            echo "NOTE: $2: the \"$1\" box did not answer the request to close within $((tick / 10)) s; asking again"
            /usr/bin/python3 "$HERE/tools/close_window.py" "$box" 2>/dev/null
        fi
        sleep 0.1
    done
    fail "$2: the \"$1\" box did not close"
}

# A closed box hands the X focus back to the root window, not to the main window, so every round
# starts with a click into the editor; below the short text it leaves the caret at the end.
focus_editor() {
    xdotool mousemove 800 600 click 1
    sleep 0.3
}

tables() { sqlite3 "$DB" "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name)"; }

start_private_xvfb || fail "no Xvfb"
HOME="$WORK/home" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" "$BIN_DIR/grellnor" >"$WORK/stdout" 2>"$WORK/stderr" &
APP_PID=$!
WINDOW=$(wait_for_window "Grellnor v1.0.0") || fail "main window did not appear; stderr: $(cat "$WORK/stderr")"
sleep 1

# Without a window manager the pointer decides the keyboard focus. A click on the header activates
# the window, which puts the focus on the profile selector; four Tabs reach Connect.
xdotool mousemove 700 112 click 1
sleep 0.3
xdotool key Tab Tab Tab Tab space
sleep 0.5

focus_editor
xdotool type --delay 5 "CREATE TABLE by_f5 (x)"
xdotool key F5
expect_box Success "F5"
[ "$(tables)" = "by_f5" ] || fail "F5 did not run the statement; tables: $(tables)"

focus_editor
xdotool key ctrl+a
xdotool type --delay 5 "CREATE TABLE IF NOT EXISTS by_ctrl_return (x) --"
xdotool key ctrl+Return
expect_box Success "Ctrl+Return"
[ "$(tables)" = "by_ctrl_return by_f5" ] || fail "Ctrl+Return did not run the statement; tables: $(tables)"
# Had Ctrl+Return also broken the line, the comment would end there and this would run.
focus_editor
xdotool type --delay 5 "CREATE TABLE stray (x)"
xdotool key F5
expect_box Success "F5 after Ctrl+Return"
[ "$(tables)" = "by_ctrl_return by_f5" ] || fail "Ctrl+Return broke the line; tables: $(tables)"

# Return alone ends the comment line, so the statement on the next line runs.
focus_editor
xdotool key ctrl+a
xdotool type --delay 5 " -- the next line runs"
xdotool key Return
xdotool type --delay 5 "CREATE TABLE after_return (x)"
xdotool key ctrl+KP_Enter
expect_box Success "keypad Ctrl+Enter"
[ "$(tables)" = "after_return by_ctrl_return by_f5" ] || fail "Return did not break the line; tables: $(tables)"

close_and_expect_clean_exit "$WINDOW" "$APP_PID" || fail "$EXIT_PROBLEM"
APP_PID=""
echo "PASS: F5, Ctrl+Return and keypad Ctrl+Enter ran Execute in the real window; Return broke the line"
