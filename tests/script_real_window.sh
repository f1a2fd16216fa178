#!/usr/bin/env bash
# Starts the real program in a private Xvfb with its own HOME and a connections file, finds its
# window by title, checks a screenshot for the dark theme, closes it like a window manager would and
# expects exit status 0.
set -u
BIN_DIR="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/x11_session.sh"

begin_window_test

mkdir -p "$WORK/home"
printf '[\n  {\n    "type": "SQLite",\n    "name": "Local notes",\n    "file": "%s"\n  }\n]' "$WORK/notes.db" \
    > "$WORK/home/.brantock_connections.json"

start_private_xvfb || fail "no Xvfb"
# No Secret Service in this session: the program must start all the same.
HOME="$WORK/home" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" "$BIN_DIR/grellnor" -some-unknown-arg \
    >"$WORK/stdout" 2>"$WORK/stderr" &
APP_PID=$!

WINDOW=$(wait_for_window "Grellnor v1.0.0") || fail "main window did not appear; stderr: $(cat "$WORK/stderr")"
sleep 1
import -window root "$WORK/shot.png" || fail "no screenshot"
# The window sits at 100,100 (no window manager adds a frame); its background is #1a1a1a.
pixel=$(convert "$WORK/shot.png" -format '%[hex:p{110,110}]' info: 2>/dev/null)
case "$pixel" in
    1A1A1A*) ;;
    *) fail "expected the dark background at 110,110, found #$pixel" ;;
esac
grep -q "Splash error" "$WORK/stdout" && fail "splash failed: $(cat "$WORK/stdout")"

close_and_expect_clean_exit "$WINDOW" "$APP_PID" || fail "$EXIT_PROBLEM"
APP_PID=""
[ -f "$WORK/home/.brantock_connections.json" ] || fail "connections file vanished"
echo "PASS: real window shown, dark, closed with status 0"
