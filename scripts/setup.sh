# Shared by scripts/run and scripts/test (sourced, not run): installs whatever is missing from
# scripts/packages.txt and builds Grellnor in Release mode into build/.

GRELLNOR_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
GRELLNOR_BUILD="${GRELLNOR_BUILD:-$GRELLNOR_ROOT/build}"

grellnor_missing_packages() {
    local package
    for package in $(grep -v '^[[:space:]]*#' "$GRELLNOR_ROOT/scripts/packages.txt"); do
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

grellnor_build() {
    cmake -S "$GRELLNOR_ROOT" -B "$GRELLNOR_BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
        cmake --build "$GRELLNOR_BUILD" -j"$(nproc)"
}

grellnor_setup() {
    grellnor_install_packages && grellnor_build
}
