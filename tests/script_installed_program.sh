#!/usr/bin/env bash
# The program as a user gets it: installed into a temporary prefix with the install target, and
# built into a Debian package that is unpacked (no root needed). Both trees are checked file by
# file, their desktop entry and AppStream metadata validated, the package's relationships read
# back, and the program started from each, through links and from another working folder, in a
# private Xvfb: its window appears with its title and icon, it has loaded both back-end modules
# from its own folder, and it closes with exit status 0.
set -u
BIN_DIR="$1"
BUILD_DIR="$(cd "$BIN_DIR/.." && pwd)"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/x11_session.sh"

APP_ID=org.vostrane.Grellnor
begin_window_test
[ -f "$BUILD_DIR/CMakeCache.txt" ] || fail "$BUILD_DIR is not a build folder"

# Checks the installed tree under $1 (the prefix: P, or usr/ of the unpacked package).
check_tree() {
    local root="$1" size file
    [ -L "$root/bin/grellnor" ] || fail "$root/bin/grellnor is not a symbolic link"
    [ "$(readlink "$root/bin/grellnor")" = "../lib/grellnor/grellnor" ] ||
        fail "bin/grellnor points to $(readlink "$root/bin/grellnor")"
    [ -x "$root/lib/grellnor/grellnor" ] || fail "no program in lib/grellnor"
    for file in libgrellnor_postgres.so libgrellnor_mysql.so splash.png icon.ico; do
        [ -f "$root/lib/grellnor/$file" ] || fail "lib/grellnor/$file is missing"
    done
    # Nothing of the build folder reaches an installed binary's search path.
    for file in "$root/lib/grellnor/grellnor" "$root"/lib/grellnor/*.so; do
        readelf -d "$file" | grep -E 'RPATH|RUNPATH' | grep -q "$BUILD_DIR" &&
            fail "$file keeps a search path into the build folder"
    done
    find "$root" -name 'test_*' -o -name 'bench_*' | grep -q . && fail "test or benchmark binaries installed"
    for size in 16 22 24 32 48 64 128 256; do
        file="$root/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png"
        [ "$(identify -format '%wx%h' "$file" 2>/dev/null)" = "${size}x${size}" ] ||
            fail "no ${size}x${size} icon at $file"
    done
    [ -f "$root/share/icons/hicolor/scalable/apps/$APP_ID.svg" ] || fail "no scalable icon"
    # icon.ico carries the small and the large sizes.
    identify "$root/lib/grellnor/icon.ico" | grep -q ' 16x16 ' || fail "icon.ico lacks 16x16"
    identify "$root/lib/grellnor/icon.ico" | grep -q ' 256x256 ' || fail "icon.ico lacks 256x256"

    local desktop="$root/share/applications/$APP_ID.desktop"
    local metainfo="$root/share/metainfo/$APP_ID.metainfo.xml"
    desktop-file-validate "$desktop" >"$WORK/validate.log" 2>&1 || fail "desktop-file-validate: $(cat "$WORK/validate.log")"
    [ -s "$WORK/validate.log" ] && fail "desktop-file-validate: $(cat "$WORK/validate.log")"
    grep -qx "Icon=$APP_ID" "$desktop" || fail "the desktop entry names another icon"
    grep -qx "Exec=grellnor" "$desktop" || fail "the desktop entry starts another command"
    appstreamcli validate --no-net "$metainfo" >"$WORK/validate.log" 2>&1 ||
        fail "appstreamcli validate: $(cat "$WORK/validate.log")"
    grep -qE '^(E|W):' "$WORK/validate.log" && fail "appstreamcli validate: $(cat "$WORK/validate.log")"
    grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$metainfo" ||
        fail "the metainfo does not launch the desktop entry"
    grep -q '<release version="1.0.0"' "$metainfo" || fail "the metainfo lacks the 1.0.0 release"
    grep -qE '@[A-Z_]+@' "$metainfo" && fail "unconfigured text in the metainfo"
    return 0
}

# Starts $1 from the folder $2 and checks the window it shows; $3 is the program folder it must
# load its modules from.
run_installed() {
    local launcher="$1" folder="$2" program_dir="$3" window icon class wm_class module
    (cd "$folder" && HOME="$WORK/home" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" exec "$launcher") \
        >"$WORK/stdout" 2>"$WORK/stderr" &
    APP_PID=$!
    window=$(wait_for_window "Grellnor v1.0.0") || fail "$launcher: no main window; stderr: $(cat "$WORK/stderr")"
    # The icon is there once the window is mapped; Qt sets it before mapping.
    icon=$(xprop -id "$window" _NET_WM_ICON 2>/dev/null | head -c 200)
    case "$icon" in
        *"Icon ("*) ;;
        *) fail "$launcher: window has no icon: $icon" ;;
    esac
    class=$(sed -n 's/^StartupWMClass=//p' "$DESKTOP_FILE")
    wm_class=$(xprop -id "$window" WM_CLASS)
    case "$wm_class" in
        *", \"$class\"") ;;
        *) fail "$launcher: window reports $wm_class, the desktop entry expects class $class" ;;
    esac
    for module in libgrellnor_postgres.so libgrellnor_mysql.so; do
        grep -q " $program_dir/$module\$" "/proc/$APP_PID/maps" || fail "$launcher: $module not loaded from $program_dir"
    done
    grep -q "Splash error" "$WORK/stdout" && fail "$launcher: splash failed: $(cat "$WORK/stdout")"
    close_and_expect_clean_exit "$window" "$APP_PID" || fail "$launcher: $EXIT_PROBLEM"
    APP_PID=""
}

mkdir -p "$WORK/home" "$WORK/elsewhere"
start_private_xvfb || fail "no Xvfb"

# --- The install target --------------------------------------------------------------------------
PREFIX="$WORK/prefix"
cmake --install "$BUILD_DIR" --prefix "$PREFIX" >"$WORK/install.log" 2>&1 || fail "install: $(cat "$WORK/install.log")"
check_tree "$PREFIX"
DESKTOP_FILE="$PREFIX/share/applications/$APP_ID.desktop"
# Through bin/grellnor, and through a further link of the user's own, from an unrelated folder.
run_installed "$PREFIX/bin/grellnor" / "$PREFIX/lib/grellnor"
ln -s "$PREFIX/bin/grellnor" "$WORK/elsewhere/my-sql"
run_installed "$WORK/elsewhere/my-sql" "$WORK/home" "$PREFIX/lib/grellnor"
echo "PASS: installed program runs from $PREFIX"

# --- The Debian package ----------------------------------------------------------------------------
cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$WORK/package" >"$WORK/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$WORK/cpack.log")"
DEB="$WORK/package/grellnor_1.0.0_$(dpkg --print-architecture).deb"
[ -f "$DEB" ] || fail "no $DEB; cpack said: $(cat "$WORK/cpack.log")"
field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = grellnor ] || fail "Package: $(field Package)"
[ "$(field Version)" = 1.0.0 ] || fail "Version: $(field Version)"
[ "$(field Section)" = database ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
DEPENDS=$(field Depends)
RECOMMENDS=$(field Recommends)
# Computed from the program: its C library, Qt, SQLite and libsecret, with versions.
for package in libc6 libqt6widgets6 libqt6core6 libsqlite3-0 libsecret-1-0; do
    [[ ", $DEPENDS," == *", $package ("* ]] || fail "Depends lacks a versioned $package: $DEPENDS"
done
# The client libraries only serve the modules; without them the program still runs.
for package in libpq5 libmariadb3; do
    [[ ", $DEPENDS," == *", $package"[\ ,]* ]] && fail "Depends must not hold $package: $DEPENDS"
    [[ ", $RECOMMENDS," == *", $package"[\ ,]* ]] || fail "Recommends lacks $package: $RECOMMENDS"
done
dpkg-deb -x "$DEB" "$WORK/unpacked" || fail "could not unpack $DEB"
check_tree "$WORK/unpacked/usr"
# Across the whole package: the metainfo's launchable, desktop entry and icon belong together.
appstreamcli validate-tree --no-net "$WORK/unpacked" >"$WORK/validate.log" 2>&1 ||
    fail "appstreamcli validate-tree: $(cat "$WORK/validate.log")"
grep -qE '^(E|W):' "$WORK/validate.log" && fail "appstreamcli validate-tree: $(cat "$WORK/validate.log")"
DESKTOP_FILE="$WORK/unpacked/usr/share/applications/$APP_ID.desktop"
run_installed "$WORK/unpacked/usr/bin/grellnor" "$WORK/elsewhere" "$WORK/unpacked/usr/lib/grellnor"
echo "PASS: package $(basename "$DEB") (Depends: $DEPENDS; Recommends: $RECOMMENDS) unpacks and runs"
