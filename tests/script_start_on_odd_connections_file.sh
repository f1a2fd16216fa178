#!/usr/bin/env bash
# Starts the real program under Xvfb with something other than a regular file at the connections
# file's path: a FIFO nobody writes and a link to /dev/zero. Each must reach its main window
# promptly and keep running; what stands at the path must be left as it was. The limit is on this
# test's waiting, not on the program.
set -u
BIN_DIR="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/x11_session.sh"

WORK=$(mktemp -d)
APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill -9 "$APP_PID" 2>/dev/null
    stop_private_xvfb
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

start_private_xvfb || fail "no Xvfb"

start_on() {
    local label="$1" home="$WORK/$1"
    local file="$home/.brantock_connections.json"
    mkdir -p "$home"
    case "$label" in
        fifo) mkfifo "$file" ;;
        dev-zero) ln -s /dev/zero "$file" ;;
    esac
    HOME="$home" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" "$BIN_DIR/grellnor" \
        >"$WORK/$label.stdout" 2>"$WORK/$label.stderr" &
    APP_PID=$!

    local window
    window=$(wait_for_window "Grellnor v1.0.0") ||
        fail "$label: main window did not appear within 30 s; stderr: $(tail -c 2000 "$WORK/$label.stderr")"
    kill -0 "$APP_PID" 2>/dev/null || fail "$label: program ended after showing its window"
    # A slow exit is allowed for: the test limits its own waiting, not the program.
    close_and_expect_clean_exit "$window" "$APP_PID" 30 ||
        fail "$label: $EXIT_PROBLEM; stderr: $(tail -c 2000 "$WORK/$label.stderr")"
    APP_PID=""

    case "$label" in
        fifo) [ -p "$file" ] || fail "fifo: the FIFO was not left in place" ;;
        dev-zero) [ "$(readlink "$file")" = /dev/zero ] || fail "dev-zero: the link was not left in place" ;;
    esac
    [ "$(ls -A "$home" | grep -c brantock)" -eq 1 ] || fail "$label: start-up left files behind: $(ls -A "$home")"
}

start_on fifo
start_on dev-zero
echo "PASS: started past a FIFO and a link to /dev/zero and left both alone"
