#!/usr/bin/env bash
# The program as a user gets it: installed into a temporary prefix with the install target, and
# built into a Debian package by scripts/package (twice, in two build folders: the packages must
# be byte-identical) that is unpacked (no root needed). Both trees are checked file by file, their
# desktop entry, AppStream metadata and manual page validated, the package reviewed by lintian and
# its binaries by hardening-check, its relationships read back, and the program started from
# each, through links and from another working folder, in a private Xvfb: its window appears with
# its title and every size of its icon, it has loaded both back-end modules from its own folder,
# and it closes with exit status 0.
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
    grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" ||
        fail "the metainfo names no project licence"

    # The licence, the changelog of this version and a manual page that man renders cleanly.
    local doc="$root/share/doc/grellnor" man="$root/share/man/man1/grellnor.1.gz"
    head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "copyright is not machine-readable: $(head -n 1 "$doc/copyright")"
    grep -qx 'License: GPL-3+' "$doc/copyright" || fail "copyright names no GPL-3+ licence"
    gzip -t "$doc/changelog.gz" 2>/dev/null || fail "no changelog.gz in $doc"
    zcat "$doc/changelog.gz" | head -n 1 | grep -q '^grellnor (1\.0\.0) ' ||
        fail "the changelog does not start with 1.0.0: $(zcat "$doc/changelog.gz" | head -n 1)"
    [ -f "$man" ] || fail "no manual page at $man"
    MANWIDTH=80 man --warnings -l "$man" >"$WORK/man.txt" 2>"$WORK/man.log" || fail "man: $(cat "$WORK/man.log")"
    [ -s "$WORK/man.log" ] && fail "man warns: $(cat "$WORK/man.log")"
    for file in .brantock_connections.json splash.png 'Secret Service' PGSSLMODE '\[client\]' 'EXIT STATUS'; do
        grep -q -- "$file" "$WORK/man.txt" || fail "the manual page does not mention $file"
    done
    return 0
}

# Starts $1 from the folder $2 and checks the window it shows; $3 is the program folder it must
# load its modules from.
run_installed() {
    local launcher="$1" folder="$2" program_dir="$3" window icon class wm_class module
    # LD_DEBUG=files makes the dynamic loader name every module it loads, also in the short-lived
    # process that finds out at start which back-ends load (the program maps one only when its first
    # connection opens).
    (cd "$folder" && HOME="$WORK/home" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" LD_DEBUG=files exec "$launcher") \
        >"$WORK/stdout" 2>"$WORK/stderr" &
    APP_PID=$!
    window=$(wait_for_window "Grellnor v1.0.0") || fail "$launcher: no main window; stderr: $(cat "$WORK/stderr")"
    # The icon is there once the window is mapped; Qt sets it before mapping.
    # Every size of icon.ico, the largest too, reaches the window manager. (xprop reads only the
    # first part of a long property unless told otherwise: all sizes together exceed it.)
    icon=$(xprop -len 1000000 -id "$window" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
    [ "$icon" = "Icon (16 x 16) Icon (22 x 22) Icon (24 x 24) Icon (32 x 32) Icon (48 x 48) Icon (64 x 64) Icon (128 x 128) Icon (256 x 256) " ] ||
        fail "$launcher: the window icon has the sizes: ${icon:-none}"
    class=$(sed -n 's/^StartupWMClass=//p' "$DESKTOP_FILE")
    wm_class=$(xprop -id "$window" WM_CLASS)
    case "$wm_class" in
        *", \"$class\"") ;;
        *) fail "$launcher: window reports $wm_class, the desktop entry expects class $class" ;;
    esac
    for module in libgrellnor_postgres.so libgrellnor_mysql.so; do
        grep -qF "file=$program_dir/$module [0];  dynamically loaded by" "$WORK/stderr" ||
            fail "$launcher: $module not loaded from $program_dir"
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
# The Maintainer of a local build is found as dch finds it.
cat >"$WORK/maintainer.cmake" <<'SCRIPT'
include(${SCRIPT})
grellnor_local_maintainer(found)
message("${found}")
SCRIPT
maintainer() {
    env -u DEBFULLNAME -u DEBEMAIL -u NAME -u EMAIL "$@" \
        cmake -DSCRIPT="$HERE/../packaging/local_maintainer.cmake" -P "$WORK/maintainer.cmake" 2>&1
}
USER_NAME=$(id -un)
MAIL_HOST=$(head -n 1 /etc/mailname 2>/dev/null || hostname --fqdn)
FULL_NAME=$(getent passwd "$USER_NAME" | cut -d: -f5 | cut -d, -f1)
while IFS='|' read -r settings expected; do
    # shellcheck disable=SC2086
    found=$(eval "maintainer $settings")
    [ "$found" = "$expected" ] || fail "Maintainer with $settings: $found, expected $expected"
done <<CASES
DEBFULLNAME='Ann Packer' DEBEMAIL=ann@grellnor.org|Ann Packer <ann@grellnor.org>
DEBEMAIL='Ann Packer <ann@grellnor.org>'|Ann Packer <ann@grellnor.org>
DEBFULLNAME='A. Packer' DEBEMAIL='Ann Packer <ann@grellnor.org>' EMAIL=other@grellnor.org|A. Packer <ann@grellnor.org>
NAME='Bo Mailer' EMAIL=bo@grellnor.org|Bo Mailer <bo@grellnor.org>
EMAIL='Bo Mailer <bo@grellnor.org>'|Bo Mailer <bo@grellnor.org>
DEBFULLNAME='Ann Packer'|Ann Packer <$USER_NAME@$MAIL_HOST>
|${FULL_NAME:-$USER_NAME} <$USER_NAME@$MAIL_HOST>
CASES

# The package is built from the sources, not from the build under test, so the sanitizer stage
# would only build the same two packages again.
if [ "${GRELLNOR_SANITIZER_STAGE:-0}" = 1 ]; then
    echo "SKIP: the package checks run in the main stage only (GRELLNOR_SANITIZER_STAGE=1)"
    exit 0
fi

# Built as scripts/package builds it, twice, in two folders: the same commit gives the same bytes.
# As a packager would, with a name and an address that lintian accepts.
export DEBFULLNAME="Grellnor Test Packager" DEBEMAIL="packager@grellnor.invalid"
ARCH=$(dpkg --print-architecture)
for copy in a b; do
    GRELLNOR_BUILD="$WORK/package-$copy" bash "$HERE/../scripts/package" >"$WORK/package-$copy.log" 2>&1 ||
        fail "scripts/package: $(tail -n 30 "$WORK/package-$copy.log")"
    find "$WORK/package-$copy" -name 'test_*' -o -name 'bench_*' | grep -q . && fail "scripts/package built tests or benchmarks"
done
DEB="$WORK/package-a/grellnor_1.0.0_$ARCH.deb"
DBGSYM="$WORK/package-a/grellnor-dbgsym_1.0.0_$ARCH.ddeb"
[ -f "$DEB" ] || fail "no $DEB; scripts/package said: $(tail -n 30 "$WORK/package-a.log")"
[ -f "$DBGSYM" ] || fail "no $DBGSYM beside the package"
for file in "$DEB" "$DBGSYM"; do
    cmp -s "$file" "$WORK/package-b/$(basename "$file")" ||
        fail "two builds of one commit differ: $(basename "$file")"
done

field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = grellnor ] || fail "Package: $(field Package)"
[ "$(field Version)" = 1.0.0 ] || fail "Version: $(field Version)"
[ "$(field Section)" = database ] || fail "Section: $(field Section)"
[ "$(field Maintainer)" = "$DEBFULLNAME <$DEBEMAIL>" ] || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"
[ "$(dpkg-deb -f "$DBGSYM" Package)" = grellnor-dbgsym ] || fail "the debug symbols are not in grellnor-dbgsym"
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
# A desktop session's needs are recommended, not forced: the Wayland platform plugin, a
# Courier-like monospace font (either of two) and a colour emoji font.
[[ "$DEPENDS" =~ (qt6-wayland|fonts-) ]] && fail "Depends must not hold a platform plugin or a font: $DEPENDS"
while IFS= read -r relation; do
    [[ ", $RECOMMENDS," == *", $relation,"* ]] || fail "Recommends lacks \"$relation\": $RECOMMENDS"
done <<'RELATIONS'
qt6-wayland
fonts-urw-base35 | fonts-liberation
fonts-noto-color-emoji
RELATIONS
dpkg-deb -x "$DEB" "$WORK/unpacked" || fail "could not unpack $DEB"
check_tree "$WORK/unpacked/usr"
# No placeholder address ships, in a file or in the control data.
grep -rl '\.example' "$WORK/unpacked" >"$WORK/placeholders" && fail "placeholder addresses in: $(cat "$WORK/placeholders")"
dpkg-deb -I "$DEB" | grep '\.example' && fail "placeholder address in the control data"
# Every binary carries the hardening of a Debian package: PIE, stack protector, fortified
# functions, read-only relocations and immediate binding.
# (Control-flow protection is not among Debian 12's defaults.) A module may have nothing to fortify:
# when its only such calls are memory moves whose sizes are known only at run time (Qt's container
# code), or a poll() or read() whose count the compiler already checked against its array (glibc
# then calls the plain function), hardening-check finds no protected call; then the flag itself
# must have been given.
if command -v hardening-check >/dev/null; then
    for file in grellnor libgrellnor_postgres.so libgrellnor_mysql.so; do
        binary="$WORK/unpacked/usr/lib/grellnor/$file"
        hardening-check --nocfprotection "$binary" >"$WORK/hardening.log" 2>&1 && continue
        unprotected=$(hardening-check -v --nocfprotection "$binary" | sed -n 's/^[[:space:]]*unprotected: //p' | sort -u)
        [[ "$file" == *.so ]] && hardening-check --nocfprotection --nofortify "$binary" >/dev/null &&
            grep -q 'Fortify Source functions: no, only unprotected' "$WORK/hardening.log" &&
            [ -z "$(grep -vxE 'memmove|memcpy|memset|poll|read' <<<"$unprotected")" ] || fail "hardening-check: $(cat "$WORK/hardening.log")"
    done
    find "$WORK/package-a" -name flags.make -exec grep -L -- '-D_FORTIFY_SOURCE=2' {} + | grep . &&
        fail "compiled without _FORTIFY_SOURCE"
else
    echo "SKIP: hardening-check: devscripts is not installed (scripts/packages.txt lists it)"
fi
# The debug symbols are found by build id.
build_id=$(readelf -n "$WORK/unpacked/usr/lib/grellnor/grellnor" | sed -n 's/^ *Build ID: //p')
dpkg-deb -c "$DBGSYM" | grep -q "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug\$" ||
    fail "grellnor-dbgsym lacks the program's symbols (build id $build_id)"
# lintian: no error and no warning; what it still says at info and pedantic level is shown.
command -v lintian >/dev/null || echo "SKIP: lintian is not installed (scripts/packages.txt lists it)"
command -v lintian >/dev/null && for file in "$DEB" "$DBGSYM"; do
    lintian --display-info --pedantic "$file" >"$WORK/lintian.log" 2>&1
    grep -E '^[EW]: ' "$WORK/lintian.log" && fail "lintian on $(basename "$file"): $(cat "$WORK/lintian.log")"
    grep -qE '^[IP]: ' "$WORK/lintian.log" && echo "lintian notes on $(basename "$file"):" && grep -E '^[IP]: ' "$WORK/lintian.log"
done
# Across the whole package: the metainfo's launchable, desktop entry and icon belong together.
appstreamcli validate-tree --no-net "$WORK/unpacked" >"$WORK/validate.log" 2>&1 ||
    fail "appstreamcli validate-tree: $(cat "$WORK/validate.log")"
grep -qE '^(E|W):' "$WORK/validate.log" && fail "appstreamcli validate-tree: $(cat "$WORK/validate.log")"
DESKTOP_FILE="$WORK/unpacked/usr/share/applications/$APP_ID.desktop"
run_installed "$WORK/unpacked/usr/bin/grellnor" "$WORK/elsewhere" "$WORK/unpacked/usr/lib/grellnor"
echo "PASS: package $(basename "$DEB") (Depends: $DEPENDS; Recommends: $RECOMMENDS) unpacks and runs"
