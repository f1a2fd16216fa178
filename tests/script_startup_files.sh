#!/usr/bin/env bash
# Starts the real program under Xvfb on connections files a person would not write but may well
# have: one nested far too deep, an empty one and one of white space only. Each must start, show
# its window, leave the file as it was and exit cleanly when closed.
set -u
BIN_DIR="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/x11_session.sh"

begin_window_test

start_private_xvfb || fail "no Xvfb"

# Starts the program on the file $1 (a name under $WORK) and closes it again.
run_on() {
    local home="$WORK/home-$1"
    mkdir -p "$home"
    cp "$WORK/$1" "$home/.brantock_connections.json"
    HOME="$home" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" "$BIN_DIR/grellnor" \
        >"$WORK/stdout-$1" 2>"$WORK/stderr-$1" &
    APP_PID=$!
    local window
    window=$(wait_for_window "Grellnor v1.0.0") ||
        fail "$1: main window did not appear; stderr: $(head -c 2000 "$WORK/stderr-$1")"
    close_and_expect_clean_exit "$window" "$APP_PID" || fail "$1: $EXIT_PROBLEM"
    APP_PID=""
    cmp -s "$WORK/$1" "$home/.brantock_connections.json" || fail "$1: the file was changed by reading it"
    [ "$(ls -A "$home")" = ".brantock_connections.json" ] || fail "$1: stray files: $(ls -A "$home")"
}

python3 -c 'import sys; n = 100000; sys.stdout.write("[" * n + "]" * n)' > "$WORK/deep-list"
python3 -c 'import sys; n = 100000; sys.stdout.write("[{\"type\": \"SQLite\", \"name\": \"Deep\", \"file\": \"d.db\", \"x\": " + "[" * n + "]" * n + "}]")' \
    > "$WORK/deep-member"
: > "$WORK/empty"
printf ' \n\t\r\n ' > "$WORK/blank"

for file in deep-list deep-member empty blank; do
    run_on "$file"
done
echo "PASS: deep, empty and blank connections files start the real window"
