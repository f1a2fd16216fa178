#!/usr/bin/env bash
# Where the program's window can go. In a headless Wayland compositor (weston) with Qt's Wayland
# platform plugin it starts natively: it loads that plugin, names no failure and keeps running with
# its window until it is stopped. With no display at all it names the reason and the way out and
# ends with exit status 1, not with an abort and a core dump.
set -u
BIN_DIR="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/x11_session.sh"

begin_window_test
mkdir -p "$WORK/home" "$WORK/runtime"
chmod 700 "$WORK/runtime"
printf '[\n  {\n    "type": "SQLite",\n    "name": "Notes",\n    "file": "%s"\n  }\n]' "$WORK/notes.db" \
    > "$WORK/home/.brantock_connections.json"
# No session bus and no display of any kind, unless a case gives one.
run_program() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE \
        HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" \
        "$@"
}

# --- No display -------------------------------------------------------------------------------------
status=0
run_program timeout 60 "$BIN_DIR/grellnor" >"$WORK/stdout" 2>"$WORK/stderr" || status=$?
[ "$status" -eq 1 ] || fail "without a display: exit status $status, expected 1; stderr: $(cat "$WORK/stderr")"
grep -q "no Qt platform plugin could be initialized" "$WORK/stderr" || fail "without a display: Qt's reason is missing: $(cat "$WORK/stderr")"
grep -q "xvfb-run -a grellnor" "$WORK/stderr" || fail "without a display: no way out named: $(cat "$WORK/stderr")"
grep -q "Splash error" "$WORK/stdout" && fail "without a display the splash was tried"
echo "PASS: without a display: exit status 1 and the reason"

# --- A Wayland session ----------------------------------------------------------------------------
if ! command -v weston >/dev/null || ! ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1; then
    echo "SKIP: weston or qt6-wayland is not installed (scripts/packages.txt lists them)"
    exit 0
fi
SOCKET="grellnor-test-$$"
XDG_RUNTIME_DIR="$WORK/runtime" weston --backend=headless-backend.so --socket="$SOCKET" --idle-time=0 \
    >"$WORK/weston.log" 2>&1 &
WESTON_PID=$!
trap 'kill "$WESTON_PID" 2>/dev/null; end_window_test' EXIT
for _ in $(seq 1 100); do [ -S "$WORK/runtime/$SOCKET" ] && break; sleep 0.1; done
[ -S "$WORK/runtime/$SOCKET" ] || fail "weston did not start: $(cat "$WORK/weston.log")"

# LD_DEBUG=files names every library the program maps, the platform plugin among them.
run_program WAYLAND_DISPLAY="$SOCKET" XDG_SESSION_TYPE=wayland LD_DEBUG=files "$BIN_DIR/grellnor" \
    >"$WORK/stdout" 2>"$WORK/stderr" &
APP_PID=$!
# The splash phase takes about a second; the main window follows it.
for _ in $(seq 1 100); do
    grep -q 'libqwayland-generic.so' "$WORK/stderr" && break
    sleep 0.1
done
sleep 3
kill -0 "$APP_PID" 2>/dev/null || { wait "$APP_PID"; fail "under Wayland the program ended with status $?: $(grep -v '^ *[0-9]*:' "$WORK/stderr")"; }
grep -q 'file=.*libqwayland-generic.so' "$WORK/stderr" || fail "the Wayland platform plugin was not loaded"
grep -q 'file=.*libqxcb.so' "$WORK/stderr" && fail "the X11 platform plugin was loaded under Wayland"
grep -v '^ *[0-9]*:' "$WORK/stderr" | grep -q . && fail "under Wayland the program complained: $(grep -v '^ *[0-9]*:' "$WORK/stderr")"
grep -q "Splash error" "$WORK/stdout" && fail "under Wayland the splash failed: $(cat "$WORK/stdout")"
kill "$APP_PID"
wait "$APP_PID" 2>/dev/null
APP_PID=""
echo "PASS: under Wayland: a native window through Qt's Wayland plugin"
