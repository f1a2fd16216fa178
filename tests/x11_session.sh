# Sourced by the real-window tests and scripts/screenshot: a private Xvfb and the program in it,
# and for the screen-reader tests a desktop a screen reader can read.

start_private_xvfb() {
    local number_file number tries
    number_file=$(mktemp)
    # Xvfb picks a free display itself and writes its number once it accepts connections, so a
    # session never shares a display with another one started at the same moment, or with a
    # server of an earlier test that is still shutting down. No reset when the last client leaves:
    # the probe below is often that client.
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
    XVFB_PID=$!
    for tries in $(seq 1 100); do
        number=$(head -n 1 "$number_file" 2>/dev/null)
        if [ -n "$number" ]; then
            export DISPLAY=":$number"
            if xdpyinfo >/dev/null 2>&1; then
                rm -f "$number_file"
                return 0
            fi
        fi
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$number_file"
    stop_private_xvfb
    echo "could not start Xvfb" >&2
    return 1
}

stop_private_xvfb() {
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=""
}

# Prints the id of the window whose title is exactly $1, waiting up to 30 s for it to appear.
# xdotool's own --sync gives up at once when a window it is looking at goes away (the splash
# closing), so the search is repeated instead.
wait_for_window() {
    local deadline=$((SECONDS + 30)) id
    while [ "$SECONDS" -lt "$deadline" ]; do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    return 1
}

# Asks window $1 of the program with process id $2 to close as a window manager would, and
# succeeds when the program then ends with exit status 0 within $3 seconds (10 unless given);
# otherwise puts the reason in EXIT_PROBLEM. Not to be run in a subshell: only the program's
# parent shell can wait for it.
#
# On a loaded machine a request sent the moment the window first shows is now and then not
# answered (seen about once in 25 starts with a dozen tests running beside it; asked again, the
# window closes): like a user clicking again, the request is repeated every 2 s, and said so.
close_and_expect_clean_exit() {
    local window="$1" pid="$2" seconds="${3:-10}" status tick
    local ask="/usr/bin/python3 $(dirname "${BASH_SOURCE[0]}")/tools/close_window.py"
    EXIT_PROBLEM=""
    $ask "$window" || { EXIT_PROBLEM="could not ask the window to close"; return 1; }
    for tick in $(seq 1 $((seconds * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        if [ $((tick % 20)) -eq 0 ]; then
            echo "NOTE: the program did not answer the request to close within $((tick / 10)) s; asking again"
            $ask "$window" 2>/dev/null
        fi
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && { EXIT_PROBLEM="still running after its window was closed"; return 1; }
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || { EXIT_PROBLEM="exit status $status"; return 1; }
}

# The frame of a script test around the real program: a private folder WORK, removed on exit
# together with the program (APP_PID, when set) and the Xvfb; fail prints why and ends the test.
begin_window_test() {
    WORK=$(realpath "$(mktemp -d)")
    trap end_window_test EXIT
}
end_window_test() {
    [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null
    stop_private_xvfb
    rm -rf "$WORK"
}
fail() { echo "FAIL: $*"; exit 1; }

# --- A desktop a screen reader reads ------------------------------------------------------------

# Runs the calling script ($1, its arguments after it) again inside a session bus of its own, so the
# AT-SPI bus it carries is that test's alone, and exits with its status; returns at once when
# already inside. The bus daemon starts the services it activates (the AT-SPI bus among them) with
# its own HOME and XDG_RUNTIME_DIR, where the AT-SPI bus puts its socket: private folders, so two
# runs at once never share one.
enter_private_session() {
    [ -n "${GRELLNOR_PRIVATE_SESSION:-}" ] && return 0
    local session_dir status
    session_dir=$(mktemp -d)
    mkdir -p "$session_dir/home" "$session_dir/runtime"
    chmod 700 "$session_dir/runtime"
    HOME="$session_dir/home" XDG_RUNTIME_DIR="$session_dir/runtime" GRELLNOR_PRIVATE_SESSION=1 \
        dbus-run-session -- bash "$@"
    status=$?
    rm -rf "$session_dir"
    exit "$status"
}

# Ends the test as skipped when the window manager, the AT-SPI bus or its Python client is missing.
require_accessible_desktop() {
    local tool
    for tool in openbox /usr/libexec/at-spi-bus-launcher; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/packages.txt lists it)"; exit 0; }
    done
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is not installed"; exit 0; }
}

# A private Xvfb with a window manager (openbox, so the keyboard focus follows real key events)
# and the AT-SPI bus on the session bus, waited for; logs go to $WORK.
start_accessible_desktop() {
    start_private_xvfb || fail "no Xvfb"
    openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
    WM_PID=$!
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$WORK/bus.log" 2>&1 &
    BUS_PID=$!
    local tries
    for tries in $(seq 1 100); do
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
        sleep 0.1
    done
}
stop_accessible_desktop() {
    [ -n "${WM_PID:-}" ] && kill "$WM_PID" 2>/dev/null
    [ -n "${BUS_PID:-}" ] && kill "$BUS_PID" 2>/dev/null
}
