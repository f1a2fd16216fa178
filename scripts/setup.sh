# Shared by scripts/run, scripts/test, scripts/bench and scripts/package (sourced, not run):
# installs whatever is missing from the package list (scripts/packages.txt unless
# GRELLNOR_PACKAGE_LIST names another) and builds Grellnor into build/ (or GRELLNOR_BUILD).

GRELLNOR_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
GRELLNOR_BUILD="${GRELLNOR_BUILD:-$GRELLNOR_ROOT/build}"
GRELLNOR_PACKAGE_LIST="${GRELLNOR_PACKAGE_LIST:-$GRELLNOR_ROOT/scripts/packages.txt}"

grellnor_missing_packages() {
    local package
    for package in $(grep -v '^[[:space:]]*#' "$GRELLNOR_PACKAGE_LIST"); do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            echo "$package"
        fi
    done
}

grellnor_install_packages() {
    local missing
    missing=$(grellnor_missing_packages)
    [ -z "$missing" ] && return 0
    echo "Installing missing packages:" $missing
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root (or sudo) to install:" $missing >&2; return 1; }
        sudo="sudo"
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
}

# Release mode with the tests and benchmarks, unless other CMake arguments are given.
grellnor_build() {
    [ $# -eq 0 ] && set -- -DCMAKE_BUILD_TYPE=Release -DGRELLNOR_BUILD_TESTS=ON
    cmake -S "$GRELLNOR_ROOT" -B "$GRELLNOR_BUILD" "$@" >/dev/null &&
        cmake --build "$GRELLNOR_BUILD" -j"$(nproc)"
}

grellnor_setup() {
    grellnor_install_packages && grellnor_build "$@"
}
